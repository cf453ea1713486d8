/*
 * Runs a headless sway and a private D-Bus daemon for tests that need a Wayland desktop. start()
 * prepares a runtime folder, starts sway, waits for its socket, starts the bus and then waits
 * until the background colour can be captured. After that, run() and keep() start programs inside
 * the session, with the variables environment() builds from the socket, folder and bus address
 * start() stored. The destructor ends the bus before the compositor.
 */
#include "support/wayland_session.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/display.h"
#include "support/eventually.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr char kDefaultUser[] = "plovarix-wayland";

// The unprivileged user sway runs as under root; made when missing.
base::Result<passwd> compositor_user() {
  // An empty variable counts as not set. A user named through it must already exist; only the
  // default one is made here.
  const char* named = std::getenv("PLOVARIX_WAYLAND_TEST_USER");
  const std::string name = named && *named ? named : kDefaultUser;
  // The copy's text fields still point into storage that getpwnam reuses, so only the numeric ids
  // may be relied on later, and start() reads just those.
  if (passwd* found = ::getpwnam(name.c_str())) return *found;
  if (named && *named) return base::fail("no user " + name);
  auto made = os::run_with_deadline(
      {.program = "useradd", .args = {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name}},
      std::chrono::seconds(30));
  if (!made || !made->status || !made->status->success()) {
    // Another suite may have made it at the same time.
    if (passwd* found = ::getpwnam(name.c_str())) return *found;
    return base::fail("cannot make the user " + name);
  }
  if (passwd* found = ::getpwnam(name.c_str())) return *found;
  return base::fail("no user " + name);
}

}  // namespace

std::string WaylandSession::unavailable() {
  const char* path = std::getenv("PATH");
  const std::string dirs = path && *path ? path : "/usr/bin:/bin";
  for (const char* program : {"sway", "swaymsg", "grim", "wl-copy", "wl-paste", "dbus-daemon"}) {
    bool found = false;
    std::size_t from = 0;
    while (!found && from <= dirs.size()) {
      // find() gives npos after the last colon and min() cuts that to the length. With
      // "/usr/bin:/bin" the first pass takes 0 to 8, the second 9 to 13, and from = 14 then ends
      // the loop.
      const std::size_t end = std::min(dirs.find(':', from), dirs.size());
      const std::string dir = dirs.substr(from, end - from);
      if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) found = true;
      from = end + 1;
    }
    if (!found) return std::string(program) + " is not installed (scripts/setup installs it)";
  }
  return {};
}

std::vector<std::uint8_t> bgr_of(const std::string& colour) {
  // The first character is dropped and the rest read as hex: "#204060" becomes 0x204060 and gives
  // the bytes 0x60, 0x40, 0x20. The colour must start with one such character, and stoul throws
  // when no hex digit follows.
  const auto value = std::stoul(colour.substr(1), nullptr, 16);
  return {static_cast<std::uint8_t>(value & 0xff), static_cast<std::uint8_t>((value >> 8) & 0xff),
          static_cast<std::uint8_t>((value >> 16) & 0xff)};
}

base::Result<std::unique_ptr<WaylandSession>> WaylandSession::start(WaylandSessionOptions options) {
  // Owned from the start, so an early return below runs the destructor, which kills whichever of
  // the two processes the session already holds.
  std::unique_ptr<WaylandSession> session(new WaylandSession());
  // Under root, sway runs as another user and must be able to pass through this folder to its
  // configuration.
  session->folder_ = std::make_unique<TempDir>("wayland", TempDir::Entry::EveryUser);
  const fs::path folder = session->folder_->path();
  const fs::path runtime = folder / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  session->runtime_dir_ = runtime.string();
  const fs::path config = folder / "sway.conf";
  {
    // The block closes the stream, so the whole file is on disk before sway reads it.
    std::ofstream out(config);
    // No Xwayland: the session has no X server at all, and a lazy one would
    // take an X display number beside the Xvfb of other suites.
    out << "xwayland disable\n"
        << "output * bg " << options.background << " solid_color\n"
        << "output * resolution " << options.width << "x" << options.height << "\n";
  }
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                              fs::perms::group_read,
                  fs::perm_options::replace);

  os::SpawnOptions sway;
  sway.env_remove = removed_variables();
  sway.env_set = {{"XDG_RUNTIME_DIR", session->runtime_dir_}, {"WLR_BACKENDS", "headless"},
                  {"WLR_RENDERER", "pixman"},                 {"WLR_LIBINPUT_NO_DEVICES", "1"},
                  {"WLR_HEADLESS_OUTPUTS", "1"}};
  if (::geteuid() == 0) {
    auto user = compositor_user();
    if (!user) return base::fail(user.error());
    // The runtime folder is open to its owner alone, so sway could not create its socket there
    // until it owns it.
    if (::chown(runtime.c_str(), user->pw_uid, user->pw_gid) != 0) return base::fail("cannot hand the runtime folder over");
    sway.program = "setpriv";
    // setpriv switches to the user's ids, drops root's extra groups and then runs sway. The death
    // signal makes the kernel kill sway if its parent dies without running the destructor.
    sway.args = {"--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
                 "--clear-groups", "--pdeathsig", "SIGKILL", "sway", "--config", config.string()};
    sway.env_set.emplace_back("HOME", folder.string());
  } else {
    sway.program = "sway";
    sway.args = {"--config", config.string()};
  }
  auto compositor = os::spawn(sway);
  if (!compositor) return base::fail("cannot start sway: " + compositor.error());
  session->compositor_ = std::move(*compositor);
  bool ended = false;
  const bool listening = eventually(
      [&] {
        // A compositor that cannot start says so at once, not after the wait.
        if (auto done = session->compositor_.try_wait(); done && *done) return ended = true;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(runtime, ec)) {
          const std::string name = entry.path().filename().string();
          // The lock file beside the socket has the same prefix, and can appear before the socket
          // can be used.
          if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(ec)) {
            session->socket_ = name;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(20));
  // Tested first, because `listening` is true in this case too.
  if (ended) return base::fail("sway ended at its start");
  if (!listening) return base::fail("sway did not open its socket");

  // A bus of the session's own that starts no services: nothing the machine
  // happens to have installed (a desktop portal) answers unless a test puts a
  // stand-in there.
  const fs::path bus_config = folder / "bus.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon starts.
  std::ofstream(bus_config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:tmpdir="
                            << folder.string()
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n";
  os::SpawnOptions bus;
  bus.program = "dbus-daemon";
  // Without a fork the child stays the daemon itself, so killing it ends the bus. The address goes
  // to descriptor 1, the pipe read below.
  bus.args = {"--config-file=" + bus_config.string(), "--nofork", "--nosyslog", "--print-address=1"};
  bus.env_remove = removed_variables();
  bus.stdout_mode = os::Stdio::Pipe;
  auto daemon = os::spawn(bus);
  if (!daemon) return base::fail("cannot start dbus-daemon: " + daemon.error());
  auto address = read_line(daemon->stdout_fd(), 10000);
  if (!address || address->empty()) return base::fail("dbus-daemon did not report its address");
  session->bus_address_ = *address;
  session->bus_ = std::move(*daemon);

  // The socket opens before swaybg has painted the background: wait until
  // the output shows it, so that a first capture reads the known colour.
  const auto bgr = bgr_of(options.background);
  const bool painted = eventually(
      [&] {
        // A one-pixel PPM ends in its red, green and blue bytes, compared here with bgr from its
        // last entry to its first. For "#204060" the output must end in 0x20, 0x40, 0x60. A
        // capture that fails yields the text "failed", whose last letters don't match such a
        // colour, so the wait goes on.
        const std::string ppm = session->run("grim", {"-g", "0,0 1x1", "-t", "ppm", "-"});
        return ppm.size() >= 3 && static_cast<std::uint8_t>(ppm[ppm.size() - 3]) == bgr[2] &&
               static_cast<std::uint8_t>(ppm[ppm.size() - 2]) == bgr[1] &&
               static_cast<std::uint8_t>(ppm[ppm.size() - 1]) == bgr[0];
      },
      std::chrono::seconds(20));
  if (!painted) return base::fail("sway never showed its background");
  return session;
}

WaylandSession::~WaylandSession() {
  // The handles of the kept programs go first, while the bus and compositor those programs use are
  // still up.
  kept_.clear();
  // A start() that failed early leaves one or both of these without a process.
  if (bus_.valid()) (void)os::kill_child_process(bus_);
  if (compositor_.valid()) (void)os::kill_child_process(compositor_);
}

Environment WaylandSession::environment() const {
  Environment env{{"XDG_RUNTIME_DIR", runtime_dir_},  {"WAYLAND_DISPLAY", socket_},   {"XDG_SESSION_TYPE", "wayland"},
                  {"XDG_CURRENT_DESKTOP", "sway"},    {"GDK_BACKEND", "wayland"},  {"NO_AT_BRIDGE", "1"},
                  {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
  // Empty until the daemon has reported its address.
  if (!bus_address_.empty()) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  return env;
}

std::string WaylandSession::run(const std::string& program, std::vector<std::string> args) const {
  auto out = os::run_with_deadline(
      {.program = program, .args = std::move(args), .env_set = environment(), .env_remove = removed_variables()},
      std::chrono::seconds(10));
  // A failure to start, a missing exit status and an unsuccessful exit all give this same text, so
  // callers can't tell them apart.
  if (!out || !out->status || !out->status->success()) return "failed";
  return out->stdout_bytes;
}

std::string WaylandSession::window_tree() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runtime_dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) {
      // environment() holds no variable for sway's control socket, so its path is found in the
      // runtime folder and passed explicitly.
      return run("swaymsg", {"--socket", entry.path().string(), "--raw", "--type", "get_tree"});
    }
  }
  return "failed";
}

base::Status WaylandSession::keep(const std::string& program, std::vector<std::string> args) {
  os::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env_set = environment();
  options.env_remove = removed_variables();
  auto child = os::spawn(options);
  if (!child) return base::fail(program + ": " + child.error());
  // The handle stays with the session, so the program isn't waited for here; success means only
  // that it was started.
  kept_.push_back(std::move(*child));
  return base::ok();
}

}  // namespace test_support

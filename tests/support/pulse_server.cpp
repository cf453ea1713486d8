/*
 * Runs a private pulseaudio as a child process and talks to it through pactl. start() prepares the
 * folders, spawns the server and returns only once a client has had an answer; pactl() then
 * reaches the same server through address_.
 */
#include "support/pulse_server.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/eventually.h"

namespace test_support {

base::Result<std::unique_ptr<PulseServer>> PulseServer::start(std::vector<NullSink> sinks) {
  std::unique_ptr<PulseServer> p(new PulseServer());
  p->folder_ = std::make_unique<TempDir>("pulse");
  const auto folder = p->folder_->path();
  std::filesystem::create_directory(folder / "home");
  // create_directory leaves the mode to the umask, so the runtime folder is set to 0700
  // explicitly.
  std::filesystem::create_directory(folder / "runtime");
  ::chmod((folder / "runtime").c_str(), 0700);
  const std::string socket = (folder / "native").string();
  p->address_ = "unix:" + socket;

  os::SpawnOptions options;
  options.program = "pulseaudio";
  // The socket sits in the test's 0700 folder; nobody else can reach it, so
  // it needs no cookie.
  options.args = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                  "--realtime=no", "--high-priority=no", "--disable-shm=yes", "-L",
                  "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  // Each module line is a single argument, spaces included: a sink "a" with 2 channels gives -L
  // and then "module-null-sink sink_name=a channels=2".
  for (const auto& sink : sinks) {
    options.args.push_back("-L");
    options.args.push_back("module-null-sink sink_name=" + sink.name + " channels=" + std::to_string(sink.channels));
  }
  options.env_set = {{"HOME", (folder / "home").string()}, {"XDG_RUNTIME_DIR", (folder / "runtime").string()}};
  auto server = os::spawn(options);
  if (!server) return base::fail("cannot start pulseaudio: " + server.error());
  // Ownership moves to p before the waits, so the failure return below also kills the server
  // through the destructor.
  p->server_ = std::move(*server);
  // The socket first (a cheap look), then one client's answer.
  const bool listening = eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(15));
  // The socket can exist before the server answers, hence the second wait with its own limit;
  // without a socket pactl is not tried.
  if (!listening || !eventually([&] { return p->pactl({"info"}) != "failed"; }, std::chrono::seconds(15))) {
    return base::fail("pulseaudio did not answer");
  }
  return p;
}

PulseServer::~PulseServer() {
  if (server_.valid()) os::kill_child_process(server_);
}

std::string PulseServer::absent_address() const { return "unix:" + (folder_->path() / "nobody").string(); }

// A run that cannot start, has no exit status or exits nonzero gives "failed", which start() polls
// against.
std::string PulseServer::pactl(std::vector<std::string> args) const {
  const auto folder = folder_->path();
  auto out = os::run_with_deadline({.program = "pactl",
                                    .args = std::move(args),
                                    .env_set = {{"PULSE_SERVER", address_}, {"HOME", (folder / "home").string()}}},
                                   std::chrono::seconds(10));
  if (!out || !out->status || !out->status->success()) return "failed";
  return out->stdout_bytes;
}

}  // namespace test_support

/*
 * Writes a throwaway xorg.conf, starts Xorg on it and runs short X clients against that server.
 * The folder, the process and the display name are handed to the object step by step in start(),
 * so a caller only gets an object whose display is known. run() then puts that name in each
 * client's DISPLAY.
 */
#include "support/dummy_xorg.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/display.h"

namespace test_support {
namespace {

constexpr char kConfigHead[] = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
)";
constexpr char kConfigScreen[] = R"(EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
)";
constexpr char kConfigTail[] = R"(  EndSubSection
EndSection
)";

// The three constants leave sections open on purpose: the head ends inside the Monitor section so
// that the modelines land there, and the screen part begins by closing it.
std::string config_of(const DummyXorgModes& modes) {
  std::string text = kConfigHead;
  for (const auto& line : modes.modelines) text += "  Modeline " + line + "\n";
  text += kConfigScreen;
  text += "    Modes";
  for (const auto& mode : modes.modes) text += " \"" + mode + "\"";
  return text + "\n" + kConfigTail;
}

}  // namespace

base::Result<std::unique_ptr<DummyXorg>> DummyXorg::start(const DummyXorgModes& modes) {
  if (::geteuid() != 0) return base::fail("the dummy Xorg needs root: Xorg takes an absolute -config only from root");
  std::unique_ptr<DummyXorg> x(new DummyXorg());
  x->folder_ = std::make_unique<TempDir>("xorg");
  const auto folder = x->folder_->path();
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // Xorg is spawned to read it.
  std::ofstream(folder / "xorg.conf") << config_of(modes);
  std::filesystem::create_directory(folder / "conf.d");
  os::SpawnOptions options;
  options.program = "Xorg";
  // -configdir: an empty folder, so the system's snippets stay out.
  options.args = {"-config",   (folder / "xorg.conf").string(), "-configdir", (folder / "conf.d").string(),
                  "-logfile",  (folder / "xorg.log").string(),  "-novtswitch", "-sharevts",
                  "-nolisten", "tcp",                           "-noreset",    "-displayfd",
                  "1"};
  options.stdout_mode = os::Stdio::Pipe;
  auto server = os::spawn(options);
  if (!server) return base::fail("cannot start Xorg: " + server.error());
  // With -displayfd 1 the server picks a free display and prints its number on stdout, so "2"
  // becomes ":2" below.
  auto number = read_line(server->stdout_fd(), 20000);
  if (!number || number->empty()) return base::fail("Xorg did not report its display");
  x->display_ = ":" + *number;
  x->server_ = std::move(*server);
  return x;
}

DummyXorg::~DummyXorg() {
  // The body runs before the members are destroyed, so the server is killed while its folder still
  // exists.
  if (server_.valid()) os::kill_child_process(server_);
}

std::string DummyXorg::run(const std::string& program, std::vector<std::string> args) const {
  auto out = os::run_with_deadline(
      {.program = program, .args = std::move(args), .env_set = {{"DISPLAY", display_}}}, std::chrono::seconds(10));
  if (!out || !out->status || !out->status->success()) return "failed";
  return out->stdout_bytes;
}

}  // namespace test_support

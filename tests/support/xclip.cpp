/*
 * Runs the xclip program once per call to set or read the clipboard of the given display, and
 * turns a run that does not succeed within 20 seconds into an error.
 */
#include "support/xclip.h"

#include <chrono>

#include "os/process.h"

namespace test_support {

base::Status xclip_copy(const std::string& display, std::string_view text) {
  os::SpawnOptions options;
  options.program = "xclip";
  options.args = {"-selection", "clipboard", "-i"};
  options.env_set = {{"DISPLAY", display}};
  options.stdin_mode = os::Stdio::Pipe;
  // No pipe of ours stays open in the child that keeps serving.
  auto child = os::spawn(options);
  if (!child) return base::fail(child.error());
  if (auto written = child->write_stdin(text); !written) return written;
  // xclip reads its input to the end before offering it, so without this close the wait below
  // would run out.
  child->close_stdin();
  auto status = child->wait_for(std::chrono::seconds(20));
  if (!status || !*status || !(*status)->success()) return base::fail("xclip did not copy");
  return base::ok();
}

base::Result<std::string> xclip_paste(const std::string& display, std::string_view target) {
  os::SpawnOptions options;
  options.program = "xclip";
  options.args = {"-selection", "clipboard", "-o", "-t", std::string(target)};
  options.env_set = {{"DISPLAY", display}};
  auto ran = os::run_with_deadline(options, std::chrono::seconds(20));
  if (!ran) return base::fail(ran.error());
  // A target the clipboard does not offer makes xclip exit with an error, and its message becomes
  // ours.
  if (!ran->status || !ran->status->success()) return base::fail(ran->stderr_bytes);
  return ran->stdout_bytes;
}

}  // namespace test_support

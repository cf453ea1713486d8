#include "native_runtime/core/file_commands/open_url.h"

#include <chrono>
#include <thread>

#include "base/text_checks.h"
#include "native_runtime/core/file_commands/url.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::core::file_commands {

namespace {

// xdg-open hands the address to the desktop and usually ends at once; some
// set-ups keep it running as long as the browser it started.
constexpr std::chrono::milliseconds kOpenerWait{2000};

}  // namespace

base::Result<std::string> validate_open_url(const std::string& url) {
  if (url.size() > kMaxUrlBytes || base::holds_control_character(url)) return base::fail("Invalid URL");
  auto parsed = parse_absolute_url(url);
  if (!parsed) return base::fail("Invalid URL");
  if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty() ||
      !parsed->username.empty() || !parsed->password.empty())
    return base::fail("Unsupported URL");
  return parsed->href();
}

base::Status open_url(os::Env& env, const std::string& url) {
  auto href = validate_open_url(url);
  if (!href) return base::fail(href.error());
  os::SpawnOptions options;
  options.program = "xdg-open";
  options.args = {*href};
  os::apply_to_child(env, options);
  auto child = os::spawn(options);
  if (!child) return base::fail("Failed to open URL: " + child.error());
  auto ended = child->wait_for(kOpenerWait);
  if (!ended) return base::fail("Failed to open URL: " + ended.error());
  if (!*ended) {
    // Still running with the browser: let it be, and reap it when it ends.
    std::thread([opener = std::move(*child)]() mutable {
      base::ignore_result(opener.wait(), "only reaps the child; its exit status is not needed");
    }).detach();
    return base::ok();
  }
  const os::ExitStatus& status = **ended;
  if (status.success()) return base::ok();
  if (status.code) return base::fail("Failed to open URL: xdg-open exited with status " + std::to_string(*status.code));
  return base::fail("Failed to open URL: xdg-open ended by signal " + std::to_string(status.signal.value_or(0)));
}

}  // namespace native_runtime::core::file_commands

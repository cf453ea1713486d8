#pragma once
// Opening a web address in the user's browser through xdg-open, started from
// an argument array (never a shell). Also used by the quick screenshot.
#include <string>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::core::file_commands {

inline constexpr std::size_t kMaxUrlBytes = 2048;

// The URL as browsers serialise it, when it is an http or https address with
// a host and without a user name or password. "Invalid URL" for text longer
// than 2048 bytes, holding a control character or not an absolute URL;
// "Unsupported URL" for any other scheme or for credentials.
base::Result<std::string> validate_open_url(const std::string& url);

// Body of `open_url`: checks the URL and hands its serialised form to
// xdg-open, found on and started with the Env's variables. "Failed to open
// URL: " + reason when xdg-open cannot start or reports a failure.
base::Status open_url(os::Env& env, const std::string& url);

}  // namespace native_runtime::core::file_commands

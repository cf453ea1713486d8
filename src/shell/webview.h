#pragma once
// A webview inside a shell window: its page and the scripts run in it.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/not_supported.h"

namespace shell {

class Window;

// A script result: the JSON text of the returned value ("null" for none).
using ScriptDone = std::function<void(base::Result<std::string>)>;
// Arguments of a script function: names and string values.
using ScriptArguments = std::vector<std::pair<std::string, std::string>>;

class Webview {
 public:
  virtual ~Webview() = default;
  virtual const std::string& label() const = 0;
  // The hosting window; nothing once it is gone.
  virtual std::shared_ptr<Window> window() const = 0;
  // The address of the page shown, empty before the first load.
  virtual std::string url() const { return {}; }
  // False once the page's content process has gone away.
  virtual bool page_alive() const { return true; }
  // Runs `body` as the body of an async function in the page's own script
  // world with `arguments` bound as parameters (never spliced into the
  // text); `done` (may be empty) gets the awaited result on the main thread.
  virtual void call_function(std::string body, ScriptArguments arguments, ScriptDone done) {
    (void)body;
    (void)arguments;
    if (done) done(std::unexpected(not_supported_text("call_function")));
  }
};

}  // namespace shell

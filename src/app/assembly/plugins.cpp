/*
 * Decides where the page may navigate and supplies the script that replaces its alert and confirm.
 * The text check parses first and hands the result to the check on a parsed address, so both
 * follow one rule.
 */
#include "app/assembly/plugins.h"

#include "native_runtime/core/file_commands/url.h"

namespace app::assembly {
namespace {

constexpr char kDialogInitScript[] = R"JS((function () {
  "use strict";
  const ipc = window.__PLOVARIX_IPC__;
  if (!ipc) return;
  window.alert = function (message) {
    ipc.invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) }).catch(() => {});
  };
  window.confirm = function (message) {
    return ipc
      .invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message), buttons: "OkCancel" })
      .then((answer) => answer === "Ok", () => false);
  };
})();)JS";

}  // namespace

bool is_allowed_navigation_url(const native_runtime::core::file_commands::Url& url) {
  if (!url.host) return false;
  if (url.scheme == kAssetScheme && *url.host == "localhost") return true;
  return *url.host == std::string(kAssetScheme) + ".localhost" && (url.scheme == "http" || url.scheme == "https");
}

bool is_allowed_navigation_text(std::string_view url) {
  const auto parsed = native_runtime::core::file_commands::parse_absolute_url(url);
  return parsed && is_allowed_navigation_url(*parsed);
}

std::string_view dialog_init_script() { return kDialogInitScript; }

}  // namespace app::assembly

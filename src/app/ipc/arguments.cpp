/*
 * Produces the command parameters that come from the request itself and not from named JSON
 * arguments: the tool services, the calling window and the two raw-byte uploads. The Extract
 * specialisations call these readers before a body runs, so a body starts only with complete
 * values. Within a reader the first check that fails ends the work and picks the error text, which
 * makes the order of the checks part of the answer a caller sees.
 */
#include "app/ipc/arguments.h"

#include "app/services/tool_services.h"
#include "base/text_checks.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace app::ipc {
namespace {

// Points into the request's own headers, so the result is valid only while the request lives. Null
// covers both an absent header and one with other characters than printable ASCII or tab, and
// callers report the two cases alike.
const std::string* plain_header(const shell::InvokeRequest& request, std::string_view name) {
  const std::string* value = request.message.headers.find(name);
  if (!value || !base::is_printable_ascii_or_tab(*value)) return nullptr;
  return value;
}

}  // namespace

std::string not_a_webview_window_text() { return "current webview is not a webview window"; }

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) + "`";
}

base::Result<services::ToolServices*> Extract<services::ToolServices&>::read(const shell::InvokeRequest& request,
                                                                              std::string_view key) {
  // The handle is dereferenced on the next line, so a call whose application is gone must stop
  // here.
  if (!request.message.app) return base::fail(shell::dropped_call_text(request.message.command));
  auto* services = services::tool_services_of(*request.message.app);
  if (!services) return base::fail(state_not_managed_text(key, request.message.command));
  return services;
}

base::Result<CallingWindow> inject_calling_window(const shell::InvokeRequest& request) {
  const auto& webview = request.message.webview;
  // A missing webview also leaves the window null, so the one check below covers both cases.
  auto window = webview ? webview->window() : nullptr;
  if (!window) return base::fail(not_a_webview_window_text());
  // A single webview with a foreign label refuses the call: a window labelled "a" holding webviews
  // "a" and "b" fails at "b".
  for (const auto& label : window->webview_labels()) {
    if (label != window->label()) return base::fail(not_a_webview_window_text());
  }
  return CallingWindow{std::move(window), webview};
}

base::Result<BinaryUpload> read_binary_upload(const shell::InvokeRequest& request) {
  const auto* body = std::get_if<shell::Bytes>(&request.message.payload);
  if (!body) return base::fail("Binary output requires a raw byte body");
  const std::string* metadata = plain_header(request, "x-plovarix-output");
  if (!metadata) return base::fail("Missing output metadata");
  return BinaryUpload{*metadata, *body};
}

base::Result<PdfPageUpload> read_pdf_page_upload(const shell::InvokeRequest& request) {
  const std::string* session = plain_header(request, "session-id");
  if (!session) return base::fail("pdf-to-image:invalid-session");
  const std::string* file_name = plain_header(request, "file-name");
  if (!file_name) return base::fail("pdf-to-image:invalid-page-name");
  const auto* bytes = std::get_if<shell::Bytes>(&request.message.payload);
  if (!bytes) return base::fail("pdf-to-image:raw-body-required");
  return PdfPageUpload{*session, *file_name, *bytes};
}

}  // namespace app::ipc

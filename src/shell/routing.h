#pragma once
// The road of one call from a page: the permission check, then either the
// shell's own commands ("plugin:<plugin>|<command>") or the application's
// handler. Backends call route_invoke with their own record of the calling
// webview; nothing the page sends names the caller.
//
// The shell's own commands and their arguments:
//   plugin:app|version                          -> the version text
//   plugin:event|listen {event, handler}        -> handler (the page's id)
//   plugin:event|unlisten {event, eventId}      -> null
//   plugin:event|emit {event, payload?}         -> null
//   plugin:event|emit_to {target, event, payload?} -> null
//   plugin:window|<operation> {value?}          -> acts on the calling window
//   plugin:dialog|message {message, title?, kind?, buttons?} -> "Ok", "Cancel", "Yes" or "No"
//   plugin:dialog|open {title?, defaultPath?, filters?, multiple?, directory?} -> null, a path or paths
//   plugin:dialog|save {title?, defaultPath?, filters?} -> null or a path
#include <memory>
#include <string>
#include <string_view>

#include "shell/builder.h"
#include "shell/invoke.h"

namespace shell {

struct Router {
  CommandAuthorizer authorize;
  InvokeHandler invoke_handler;
  bool dialog_plugin = false;
};

void route_invoke(const Router& router, std::shared_ptr<AppHandle> app, std::shared_ptr<Webview> webview,
                  bool local_origin, std::string command, InvokePayload payload, Headers headers,
                  Responder responder);

// Takes a "plugin:" call over (true) or declines an unknown one (false).
bool handle_plugin_command(const Router& router, InvokeRequest request);

}  // namespace shell

// What the backend does for every page: the IPC bridge and the plugins'
// start scripts, the navigation guard, permission answers and the page's
// life signals.
#include "base/log.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::gtk::webview";

// The page side of the IPC transport. Installed before any page script, as a
// frozen, non-configurable global, so a page cannot swap it.
constexpr char kBridgeScript[] = R"JS((function () {
  "use strict";
  if (window.__PLOVARIX_IPC__) return;
  const handlers = new Map();
  let nextId = 1;
  const endpoint = "ipc://localhost/";

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function invoke(cmd, args, headers) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const sent = new Headers();
    for (const [name, value] of Object.entries(headers || {})) sent.set(name, String(value));
    sent.set("Content-Type", raw ? "application/octet-stream" : "application/json");
    const body = raw ? args : JSON.stringify(args === undefined ? {} : args);
    return fetch(endpoint + encodeURIComponent(String(cmd)), { method: "POST", headers: sent, body })
      .catch((error) => { throw errorText(error); })
      .then(async (response) => {
        if (!response.ok) throw await response.text();
        const type = response.headers.get("Content-Type") || "";
        if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
        const text = await response.text();
        return text === "" ? null : JSON.parse(text);
      });
  }

  function listen(event, handler) {
    const id = nextId++;
    handlers.set(id, { event: String(event), handler });
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(
      () => () => {
        if (!handlers.delete(id)) return Promise.resolve();
        return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
      },
      (error) => { handlers.delete(id); throw error; });
  }

  // Called by the native side with the event's name, the listening ids and
  // the payload, each as a string argument.
  function receive(event, ids, payload) {
    const value = JSON.parse(payload);
    for (const id of JSON.parse(ids)) {
      const entry = handlers.get(id);
      if (!entry || entry.event !== event) continue;
      try { entry.handler({ event, id, payload: value }); } catch (error) { console.error(error); }
    }
  }

  Object.defineProperty(window, "__PLOVARIX_IPC__", {
    value: Object.freeze({ invoke, listen, __receive: receive }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)JS";

// This is a function body, not a whole script: call_function runs it with event, ids and payload
// as named parameters, each of them a string. The bridge's receive does the JSON parsing. A
// document without the bridge simply returns null.
constexpr char kReceiveEventBody[] =
    "const ipc = window.__PLOVARIX_IPC__; if (ipc) ipc.__receive(event, ids, payload); return null;";

// The pages keep their state in memory: a reload or a step through the
// history (keys, mouse buttons, the engine's own menu) would lose it.
bool browser_navigation(WebKitNavigationAction* action) {
  // Link clicks, form submissions and script-driven loads have other types, so they pass this test
  // and are left to the navigation guard.
  const auto type = webkit_navigation_action_get_navigation_type(action);
  return type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // The signal carries the app as a plain pointer; the lock turns it into a strong reference that
  // lasts for the whole handler, so a guard that drops other references cannot free the app under
  // it.
  auto app = static_cast<GtkApp*>(data)->weak_from_this().lock();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      // Checked before the guard is asked, so a reload is refused even for an address the guard
      // would accept.
      if (browser_navigation(action)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The two branches differ in value category, so this makes a copy whose life the reference
      // extends. Without an app the copy is an empty guard, and an empty guard refuses the
      // navigation below.
      const auto& guard = app ? app->impl().spec.navigation_guard : NavigationGuard();
      if (uri && guard && guard(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);  // refused silently
      }
      return TRUE;
    }
    // No second window is opened for a page, whatever its target address. on_create gives the same
    // answer for requests that get as far as asking for a view.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Whatever the engine cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

// Each request is answered at once, and TRUE tells WebKit that no default handling is needed.
// Anything but a user media request, such as geolocation or notifications, leaves allow at false
// and is denied.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto app = static_cast<GtkApp*>(data)->weak_from_this().lock();
  bool allow = false;
  if (app && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // One request can cover several devices, and it is allowed or denied as a whole. A page that
    // asks for microphone and camera together makes this false and gets neither.
    const bool audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                            !webkit_user_media_permission_is_for_video_device(media) &&
                            !webkit_user_media_permission_is_for_display_device(media);
    const char* uri = webkit_web_view_get_uri(view);
    // The microphone, for the application's own pages, without asking.
    allow = audio_only && uri && is_app_origin_url(uri, app->impl().spec.asset_scheme);
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Returning null tells WebKit that there is no new view, so window.open yields no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Labels for the three edit items, held as plain pointers to string literals, so the tables need
// neither construction nor clean-up.
struct EditTexts {
  const char* cut;
  const char* copy;
  const char* paste;
};

constexpr EditTexts kEnglishEdit{"Cut", "Copy", "Paste"};
constexpr EditTexts kChineseEdit{"剪切", "复制", "粘贴"};

// No browser menu (reload, back, inspect): only the edit items of a text
// field, or Copy for selected text, in the interface's language.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  const bool editable = webkit_hit_test_result_context_is_editable(hit);
  const bool selected = webkit_hit_test_result_context_is_selection(hit);
  // TRUE suppresses the menu altogether, while the FALSE at the end lets WebKit show the menu as
  // rebuilt here.
  if (!editable && !selected) return TRUE;
  auto app = static_cast<GtkApp*>(data)->weak_from_this().lock();
  // Only the exact value "zh" picks the Chinese labels; any other language, or an app that is
  // already gone, falls back to English.
  const auto& texts = app && app->interface_language() == "zh" ? kChineseEdit : kEnglishEdit;
  webkit_context_menu_remove_all(menu);
  // Stock actions keep WebKit's own behaviour and only change the label. The menu takes the new
  // item's floating reference, so nothing is released here.
  auto add = [menu](WebKitContextMenuAction action, const char* label) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, label));
  };
  // Selected text in a field gives Cut, Copy and Paste; a field without a selection gives Paste
  // alone; selected text outside a field gives Copy alone.
  if (editable && selected) add(WEBKIT_CONTEXT_MENU_ACTION_CUT, texts.cut);
  if (selected) add(WEBKIT_CONTEXT_MENU_ACTION_COPY, texts.copy);
  if (editable) add(WEBKIT_CONTEXT_MENU_ACTION_PASTE, texts.paste);
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto app = static_cast<GtkApp*>(data)->weak_from_this().lock();
  if (!app) return;
  auto webview = app->impl().webview_for(view);
  if (!webview) return;
  // Forgetting at the start, and not at the commit, means that listeners registered by the new
  // document's first scripts are not swept away with the old ones.
  if (event == WEBKIT_LOAD_STARTED) {
    // A new page brings new handlers; the old page's ids mean nothing now.
    app->listeners().forget_webview(webview->label());
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // From here on the new document runs scripts and calls. The address is
    // taken only here: the view's own "uri" already names a page on its way.
    // Navigations inside the document keep the origin, which is what counts.
    webview->set_alive(true);
    const char* uri = webkit_web_view_get_uri(view);
    webview->set_url(uri ? uri : "");
  }
}

// Undoes what a committed load set up: the webview stops counting as alive and its listeners go,
// because the page that held the handlers no longer exists. The next committed load in
// on_load_changed marks it alive again.
void on_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto app = static_cast<GtkApp*>(data)->weak_from_this().lock();
  if (!app) return;
  auto webview = app->impl().webview_for(view);
  if (!webview) return;
  webview->set_alive(false);
  app->listeners().forget_webview(webview->label());
  base::log::warn(kLogTarget, "the page of `" + webview->label() + "` ended (reason " +
                                  std::to_string(static_cast<int>(reason)) + ")");
}

// Scripts go into the top frame only, so an embedded frame gets neither the bridge nor the
// plugins' scripts. The two null lists put no limit on the addresses. The manager keeps its own
// reference, which is why the local one is released.
void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::string bridge_script() { return kBridgeScript; }

// Sets data-window-opaque="1" on the root element, so that page styles can tell that the window is
// not see-through. At document start the root element may not exist yet, hence the second attempt
// on readystatechange. It has to be added before the page loads.
void mark_opaque_window(WebKitUserContentManager* manager) {
  add_script(manager, R"JS((function () {
  const mark = () => document.documentElement && document.documentElement.setAttribute("data-window-opaque", "1");
  if (!mark()) document.addEventListener("readystatechange", mark, { once: true });
})();)JS");
}

std::string receive_event_body() { return kReceiveEventBody; }

// The bridge goes in first because user scripts run in the order they were added, so the start
// scripts can already use it. The caller owns the returned reference and must release it once the
// view holds its own.
WebKitUserContentManager* make_content_manager(GtkApp& app) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  add_script(manager, bridge_script());
  for (const auto& script : app.impl().spec.init_scripts) add_script(manager, script);
  return manager;
}

// Has to run before the first load, or that load would escape the navigation guard. The load and
// process handlers also look the view up through the app, so the view must be registered there
// beforehand. No reference on the app is taken.
void connect_webview(GtkApp& app, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &app);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &app);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &app);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &app);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), &app);
}

}  // namespace shell::gtk

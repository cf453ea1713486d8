/*
 * Routes one JSON request from a window to the handler for its action. quick_screenshot reads the
 * action, turns the window's label into a Caller bit, and runs the first row of kRows whose name
 * and caller mask both match; without such a row the request is forbidden. Handlers receive a Call
 * and answer with JSON, null where there is nothing to report, or with an error code. The handlers
 * here that use the shared record do so under state.mutex, and context releases it before it
 * notifies windows.
 */
#include "native_runtime/quick_screenshot/dispatch.h"

#include <algorithm>
#include <mutex>

#include "payload/appearance.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "native_runtime/quick_screenshot/history_menu.h"
#include "native_runtime/quick_screenshot/output.h"
#include "native_runtime/quick_screenshot/pictures.h"
#include "native_runtime/quick_screenshot/preferences.h"
#include "native_runtime/quick_screenshot/session.h"
#include "native_runtime/quick_screenshot/toast.h"
#include "native_runtime/quick_screenshot/viewers.h"
#include "native_runtime/quick_screenshot/windows.h"
#include "payload/base64.h"
#include "payload/json.h"

#ifndef PLOVARIX_WEBSITE_ADDRESS
#define PLOVARIX_WEBSITE_ADDRESS "https://plovarix.example"
#endif

namespace native_runtime::quick_screenshot {
namespace {

using payload::Json;

// One bit per kind of window, so that a row can admit several with a mask; a new kind needs the
// next free power of two. kGeneral is 1 + 2 + 4 + 8 = 15 and leaves out Menu and Toast.
enum Caller : unsigned { Main = 1, Capture = 2, History = 4, Viewer = 8, Menu = 16, Toast = 32 };
constexpr unsigned kGeneral = Main | Capture | History | Viewer;

// Holds references and views into the arguments of quick_screenshot, so it is valid only during
// that call; a handler that defers work has to copy what it needs.
struct Call {
  ScreenshotState& state;
  ScreenshotHost& host;
  std::string_view label;
  Caller caller;
  std::string_view action;
  const Json& request;
};

using Handler = base::Result<Json> (*)(Call&);

// Filled in by the history and shortcut work.
base::Result<Json> history_action(Call& call) {
  return call.host.history_actions().run(call.action, call.state, call.host, call.label, call.request);
}

// A missing key, or a request that is no object, gives one shared null, so handlers need no checks
// of their own. Otherwise the reference points into the request and lives no longer than it.
const Json& member_or_null(const Json& request, std::string_view key) {
  static const Json null_value;
  if (!request.is_object()) return null_value;
  auto it = request.find(key);
  return it == request.end() ? null_value : *it;
}

Json context_copy(ScreenshotState& state) {
  std::lock_guard lock(state.mutex);
  return state.record.context;
}

base::Result<Json> metadata(Call& call) {
  Json reply = Json::object();
  reply["context"] = context_copy(call.state);
  return reply;
}

base::Result<Json> toast_boot(Call& call) { return feedback_boot_reply(call.state); }

base::Result<Json> feedback_ready(Call& call) {
  auto revision = request_integer(call.request, "revision");
  if (!revision) return fail(kInvalidRequest);
  if (auto shown = show_feedback_toast_window(call.state, call.host, *revision); !shown) {
    return base::fail(shown.error());
  }
  return Json(nullptr);
}

base::Result<Json> feedback(Call& call) {
  auto kind = request_string(call.request, "kind");
  if (!kind) return fail(kInvalidRequest);
  if (auto shown = show_feedback_toast(call.state, call.host, *kind); !shown) return base::fail(shown.error());
  return Json(nullptr);
}

// The action is a template argument so that each instance is a plain function that fits Handler in
// kRows. The caller is passed on too, because Copy and Save are also open to viewers.
template <ShotAction action>
base::Result<Json> shot_output(Call& call) {
  return run_shot_output(call.state, call.host, call.label, call.caller == Capture, action, call.request);
}

base::Result<Json> copy_text(Call& call) {
  auto text = request_string(call.request, "text");
  if (!text) return fail(kInvalidRequest);
  if (auto verified = verify_screenshot_session(call.state, call.request); !verified) {
    return base::fail(verified.error());
  }
  if (auto copied = call.host.copy_text(std::move(*text)); !copied) return base::fail(copied.error());
  return Json(nullptr);
}

base::Result<Json> general_boot(Call& call) {
  // Held to the end, so that the context and the session or viewer in one reply belong to the same
  // moment.
  std::lock_guard lock(call.state.mutex);
  auto& record = call.state.record;
  Json reply = Json::object();
  reply["context"] = record.context;
  reply["role"] = call.caller == Viewer ? "viewer" : call.caller == Capture ? "capture" : "history";
  if (call.caller == Capture) {
    if (record.session) {
      reply["session"] = record.session->session;
      reply["desktop"] = capture_layout_to_json(record.session->layout);
      // Only an exact true gets the byte count alone; otherwise the PNG is embedded as base64,
      // which turns 3,000,000 bytes into 4,000,000 characters.
      if (member_or_null(call.request, "binary") == Json(true)) {
        reply["imageBytes"] = record.session->png->size();
      } else {
        reply["image"] = "data:image/png;base64," + payload::encode_base64_standard(*record.session->png);
      }
    } else {
      reply["prepared"] = true;
    }
  } else if (call.caller == Viewer) {
    auto it = record.viewers.find(std::string(call.label));
    // caller_class found this viewer under an earlier lock, so it may have gone since; that is
    // answered as expired.
    if (it == record.viewers.end()) return fail(kExpired);
    reply["shot"] = viewer_metadata_json(it->second, true);
  }
  return reply;
}

base::Result<Json> start(Call& call) {
  // A start during a running capture is no error: it answers null, as a successful one does.
  if (call.state.capture_busy) return Json(nullptr);
  if (auto started = start_screenshot_capture(call.state, call.host); !started) return base::fail(started.error());
  return Json(nullptr);
}

base::Result<Json> prepare(Call& call) {
  if (auto prepared = prepare_capture_window(call.state, call.host); !prepared) return base::fail(prepared.error());
  return Json(nullptr);
}

base::Result<Json> prepared(Call& call) {
  call.state.prepared = true;
  return Json(nullptr);
}

base::Result<Json> ready(Call& call) {
  auto session = request_integer(call.request, "session");
  if (!session) return fail(kExpired);
  if (auto verified = verify_screenshot_session(call.state, call.request); !verified) {
    return base::fail(verified.error());
  }
  if (auto shown = show_capture_window_task(call.state, call.host, *session); !shown) return base::fail(shown.error());
  return Json(nullptr);
}

base::Result<Json> cancel(Call& call) {
  // Verified before anything is finished, so a request that fails the session check leaves the
  // current capture alone.
  if (auto verified = verify_screenshot_session(call.state, call.request); !verified) {
    return base::fail(verified.error());
  }
  finish_screenshot_capture(call.state, call.host, request_integer(call.request, "session"));
  return Json(nullptr);
}

base::Result<Json> context(Call& call) {
  const Json& value = member_or_null(call.request, "context");
  std::string text;
  // dump throws on strings that are not valid UTF-8, which is answered as an invalid request. The
  // text itself serves only to measure the size.
  try {
    text = value.dump();
  } catch (const Json::exception&) {
    return fail(kInvalidRequest);
  }
  if (text.size() > kMaxContextBytes) return fail(kInvalidRequest);
  auto field = [&value](const char* key) { return member_or_null(value, key); };
  // Rebuilt from five known keys, so anything else the page sends is dropped, and a missing key is
  // passed on or stored as null.
  Json page = Json::object();
  page["appearance"] = payload::deserialize_appearance(field("appearance"), field("theme"));
  page["lang"] = field("lang");
  page["provider"] = field("provider");
  page["theme"] = field("theme");
  page["vision"] = field("vision");
  bool first = false;
  {
    std::lock_guard lock(call.state.mutex);
    // An unchanged context ends here, so sending it again causes no notices.
    if (call.state.record.context == page) return Json(nullptr);
    // Has to be read before the assignment: page is an object, so the record is no longer null
    // afterwards.
    first = call.state.record.context.is_null();
    call.state.record.context = std::move(page);
  }
  // Runs after the lock is released, since a window that reacts by asking for its metadata needs
  // state.mutex.
  for (const auto& label : call.host.window_labels()) {
    if (is_screenshot_label(label))
      base::ignore_result(call.host.emit(label, kContextChanged, "null"), "a notice only; a closed window needs none");
  }
  // Done for the first context only. The context is already stored by now, so a failure here is
  // reported but does not undo it.
  if (first && load_screenshot_preferences(call.host.env()).history) {
    if (auto ensured = ensure_history_window(call.state, call.host); !ensured) return base::fail(ensured.error());
  }
  return Json(nullptr);
}

base::Result<Json> navigate(Call& call) {
  auto target = request_string(call.request, "target");
  if (!target) return fail(kInvalidRequest);
  static constexpr std::string_view kEmitted[] = {"help", "support", "settings", "feedback", "clipboard-history"};
  if (*target == "website") {
    if (auto opened = call.host.open_url(PLOVARIX_WEBSITE_ADDRESS); !opened) return base::fail(opened.error());
    return Json(nullptr);
  }
  const bool emits = std::find(std::begin(kEmitted), std::end(kEmitted), *target) != std::end(kEmitted);
  // Unknown targets are refused before any window is touched. "main" only brings the main window
  // up, while "help" also emits the event, with the target as a JSON string.
  if (!emits && *target != "main") return fail(kForbidden);
  if (!call.host.window(kMainLabel)) return fail(kWindowFailed);
  close_history_menu(call.state, call.host, false);
  call.host.show_main_window();
  if (emits && !call.host.emit(kMainLabel, kNavigateEvent, Json(*target).dump())) return fail(kWindowFailed);
  return Json(nullptr);
}

base::Result<Json> preferences(Call& call) {
  // Loaded before the lock is taken, so other users of the record do not wait for it.
  const auto loaded = load_screenshot_preferences(call.host.env());
  std::lock_guard lock(call.state.mutex);
  return screenshot_preferences_json(loaded, call.state.record.registered_shortcut, call.state.record.shortcut_error);
}

struct Row {
  std::string_view action;
  unsigned callers;
  Handler handler;
};

// An action can be reached only through a row here, and the first match wins. "boot" appears twice
// with masks that share no bit, 32 for Toast and 15 for kGeneral, so the order of those two does
// not matter.
constexpr Row kRows[] = {
    {"boot", Toast, toast_boot},
    {"feedback-ready", Toast, feedback_ready},
    {"metadata", Menu | kGeneral, metadata},
    {"menu-boot", Menu, history_action},
    {"menu-ready", Menu, history_action},
    {"menu-select", Menu, history_action},
    {"menu-dismiss", Menu, history_action},
    {"boot", kGeneral, general_boot},
    {"start", Main, start},
    {"prepare", Main, prepare},
    {"prepared", Capture, prepared},
    {"ready", Capture, ready},
    {"cancel", Capture, cancel},
    {"copy", Capture | Viewer, shot_output<ShotAction::Copy>},
    {"save", Capture | Viewer, shot_output<ShotAction::Save>},
    {"pin", Capture, shot_output<ShotAction::Pin>},
    {"confirm", Capture, shot_output<ShotAction::Confirm>},
    {"ocr", Capture, shot_output<ShotAction::Ocr>},
    {"copy-text", Capture, copy_text},
    {"context", Main, context},
    {"navigate", Viewer | History, navigate},
    {"feedback", History, feedback},
    {"preferences", Main, preferences},
    {"configure", Main, history_action},
    {"set-shortcut", Main, history_action},
    {"expand", History, history_action},
    {"history-menu", History, history_action},
    {"hide-history", History, history_action},
    {"close-history", History, history_action},
    {"prepare-history-menu", History, history_action},
    {"dismiss-history-menu", History, history_action},
};

// The fixed labels are compared without the lock; only a viewer's label has to be looked up in the
// shared record. An unknown label gives none, which quick_screenshot answers with kForbidden.
std::optional<Caller> caller_class(ScreenshotState& state, std::string_view label) {
  if (label == kToastLabel) return Toast;
  if (label == kHistoryMenuLabel) return Menu;
  if (label == kMainLabel) return Main;
  if (label == kCaptureLabel) return Capture;
  if (label == kHistoryLabel) return History;
  std::lock_guard lock(state.mutex);
  if (state.record.viewers.contains(std::string(label))) return Viewer;
  return std::nullopt;
}

}  // namespace

base::Result<payload::Json> quick_screenshot(ScreenshotState& state, ScreenshotHost& host, std::string_view caller,
                                             const payload::Json& request) {
  auto action = request_string(request, "action");
  if (!action) return fail(kInvalidRequest);
  auto kind = caller_class(state, caller);
  if (!kind) return fail(kForbidden);
  for (const auto& row : kRows) {
    // "copy" has the mask 2 + 8 = 10: for a viewer 8 & 10 is 8 and the handler runs, for the
    // history window 4 & 10 is 0 and the search goes on, ending in the same kForbidden as an
    // unknown action.
    if (row.action != *action || !(row.callers & *kind)) continue;
    Call call{state, host, caller, *kind, row.action, request};
    return row.handler(call);
  }
  return fail(kForbidden);
}

}  // namespace native_runtime::quick_screenshot

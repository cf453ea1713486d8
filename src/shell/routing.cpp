/*
 * Checks one call from a page and carries it to its answer. route_invoke asks the authorizer
 * first, then hands "plugin:" commands to handle_plugin_command and the others to the
 * application's handler. handle_plugin_command splits the command into plugin and name and picks a
 * handler, which reads its arguments through arg() and answers through the request's resolver. A
 * handler returns true once it has taken the call, even if it answered with an error, and false to
 * decline it. Dialog calls are answered later, from the dialog's callback, so their resolver moves
 * into shared ownership.
 */
#include "shell/routing.h"

#include <optional>
#include <utility>
#include <vector>

#include "payload/command_args.h"
#include "payload/record.h"
#include "payload/write.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/event_name.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace shell {
namespace {

// The argument structs are plain shapes for reading a call's JSON; the handlers convert them to
// the shell's own types before use.
struct SizeArg {
  double width = 0;
  double height = 0;
};
struct PositionArg {
  double x = 0;
  double y = 0;
};
struct FilterArg {
  std::string name;
  std::vector<std::string> extensions;
};

}  // namespace
}  // namespace shell

// These specializations have to stand outside namespace shell, which is why it is closed above and
// reopened below. They must also come before the first arg<> call that reads one of these types.
template <>
struct payload::RecordTraits<shell::SizeArg> {
  static constexpr std::string_view name = "Size";
  static constexpr auto fields = std::tuple{field("width", &shell::SizeArg::width), field("height", &shell::SizeArg::height)};
};
template <>
struct payload::RecordTraits<shell::PositionArg> {
  static constexpr std::string_view name = "Position";
  static constexpr auto fields = std::tuple{field("x", &shell::PositionArg::x), field("y", &shell::PositionArg::y)};
};
// The name given here, "DialogFilter", differs from the C++ type's name; renaming the struct need
// not change it.
template <>
struct payload::RecordTraits<shell::FilterArg> {
  static constexpr std::string_view name = "DialogFilter";
  static constexpr auto fields =
      std::tuple{field("name", &shell::FilterArg::name), field("extensions", &shell::FilterArg::extensions)};
};

namespace shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Reads the argument `key` from the call's payload. A failure comes back as the error, and the
// callers reject the call with it. With an optional T there are two layers to test: the result
// first, then whether a value was given.
template <class T>
base::Result<T> arg(const InvokeRequest& request, std::string_view key) {
  return payload::read_command_arg<T>(command_args(request.message.payload), request.message.command, key);
}

// An operation without a result answers JSON null on success, so the page still gets a reply; a
// failure rejects with the status's own error.
void answer_status(InvokeResolver& resolver, const base::Status& status) {
  if (status) {
    resolver.resolve_json("null");
  } else {
    resolver.reject(status.error());
  }
}

// Like answer_status, but a success sends the value itself as JSON.
template <class T>
void answer_value(InvokeResolver& resolver, const base::Result<T>& value) {
  if (value) {
    resolver.resolve_json(payload::to_json(*value));
  } else {
    resolver.reject(value.error());
  }
}

// Position and size are nested objects: x 10, y 20, width 800, height 600 becomes {"position":
// {"x": 10, "y": 20}, "size": {"width": 800, "height": 600}}.
payload::Json rect_json(const PhysicalRect& r) {
  return payload::Json{{"position", {{"x", r.x}, {"y", r.y}}}, {"size", {{"width", r.width}, {"height", r.height}}}};
}

// No monitor is a normal answer, JSON null, not an error. Otherwise the monitor's bounds supply
// the top-level position and size, and the work area is a nested object of the same shape.
payload::Json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  payload::Json out = rect_json(monitor->bounds);
  out["name"] = monitor->name;
  out["workArea"] = rect_json(monitor->work_area);
  out["scaleFactor"] = monitor->scale_factor;
  return out;
}

// Listeners are filed under this label. listen and unlisten both take it from here, so the two
// name the caller alike; without a webview it is empty.
std::string caller_label(const InvokeRequest& request) {
  return request.message.webview ? request.message.webview->label() : std::string();
}

// The event name is read and checked before the command name is looked at, because all four
// commands need it. So a bad event is rejected and counts as taken even under an unknown command
// name; an unknown name is declined only at the end.
bool handle_event_command(std::string_view name, InvokeRequest& request) {
  auto& app = request.message.app;
  auto& resolver = request.resolver;
  auto event = arg<std::string>(request, "event");
  if (!event) {
    resolver.reject(event.error());
    return true;
  }
  if (!is_valid_event_name(*event)) {
    resolver.reject(payload::invalid_args_error("event", request.message.command,
                                                "only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed"));
    return true;
  }
  if (name == "listen") {
    auto id = arg<std::uint64_t>(request, "handler");
    // The comma runs reject first and then returns true: the call has been answered, so the router
    // must not treat it as declined. The same form is used throughout the handlers.
    if (!id) return resolver.reject(id.error()), true;
    app->listeners().listen(caller_label(request), *event, *id);
    // The page's own handler number serves as the listener's id and is echoed as the answer; the
    // page sends it back as "eventId" to unlisten.
    resolver.resolve_json(payload::to_json(*id));
    return true;
  }
  if (name == "unlisten") {
    auto id = arg<std::uint64_t>(request, "eventId");
    if (!id) return resolver.reject(id.error()), true;
    app->listeners().unlisten(caller_label(request), *event, *id);
    resolver.resolve_json("null");
    return true;
  }
  auto payload_value = arg<std::optional<payload::Json>>(request, "payload");
  if (!payload_value) return resolver.reject(payload_value.error()), true;
  // An omitted payload is emitted as the text "null", so emit and emit_to have valid JSON to pass
  // on in either case.
  const std::string text = payload::to_json(payload_value->value_or(nullptr));
  if (name == "emit") {
    answer_status(resolver, app->emit(*event, text));
    return true;
  }
  if (name == "emit_to") {
    auto target = arg<std::string>(request, "target");
    if (!target) return resolver.reject(target.error()), true;
    answer_status(resolver, app->emit_to(*target, *event, text));
    return true;
  }
  return false;
}

// Acts on the window of the calling webview; no argument can choose another one. Without such a
// window the call is rejected whatever its name, and this counts as taken.
bool handle_window_command(std::string_view name, InvokeRequest& request) {
  auto& resolver = request.resolver;
  auto window = request.message.webview ? request.message.webview->window() : nullptr;
  if (!window) {
    resolver.reject("current webview is not a webview window");
    return true;
  }
  Window& w = *window;
  using Status = base::Status;
  // Reads the boolean "value", passes it to `apply` and answers with the resulting status. A value
  // that can't be read is rejected and `apply` is not run.
  auto with_bool = [&](auto&& apply) {
    auto value = arg<bool>(request, "value");
    if (!value) return resolver.reject(value.error());
    answer_status(resolver, apply(*value));
  };
  // Like with_bool for a size that may be left out: {"width": 400, "height": 300} reaches `apply`
  // as LogicalSize{400, 300}, and a missing value as an empty optional.
  auto with_size = [&](auto&& apply) {
    auto value = arg<std::optional<SizeArg>>(request, "value");
    if (!value) return resolver.reject(value.error());
    std::optional<LogicalSize> size;
    // `*value` is the optional inside the result, so this tests whether a size was given; the read
    // itself has already succeeded.
    if (*value) size = LogicalSize{(*value)->width, (*value)->height};
    answer_status(resolver, apply(size));
  };

  if (name == "close") return answer_status(resolver, w.close()), true;
  if (name == "hide") return answer_status(resolver, w.hide()), true;
  if (name == "show") return answer_status(resolver, w.show()), true;
  if (name == "set_focus") return answer_status(resolver, w.set_focus()), true;
  if (name == "minimize") return answer_status(resolver, w.minimize()), true;
  if (name == "unminimize") return answer_status(resolver, w.unminimize()), true;
  if (name == "maximize") return answer_status(resolver, w.maximize()), true;
  if (name == "unmaximize") return answer_status(resolver, w.unmaximize()), true;
  if (name == "start_dragging") return answer_status(resolver, w.start_dragging()), true;
  if (name == "center") return answer_status(resolver, w.center()), true;
  // The present state is asked first and the opposite operation chosen from it. If the question
  // fails, that error is the answer and the window is left alone.
  if (name == "toggle_maximize") {
    auto maximized = w.is_maximized();
    if (!maximized) return resolver.reject(maximized.error()), true;
    answer_status(resolver, *maximized ? w.unmaximize() : w.maximize());
    return true;
  }
  if (name == "is_maximized") return answer_value(resolver, w.is_maximized()), true;
  if (name == "is_fullscreen") return answer_value(resolver, w.is_fullscreen()), true;
  if (name == "is_decorated") return answer_value(resolver, w.is_decorated()), true;
  if (name == "is_resizable") return answer_value(resolver, w.is_resizable()), true;
  if (name == "is_visible") return answer_value(resolver, w.is_visible()), true;
  if (name == "is_minimized") return answer_value(resolver, w.is_minimized()), true;
  // The setters from here to set_max_size answer inside the helper, which returns nothing; the
  // comma supplies the true.
  if (name == "set_fullscreen") return with_bool([&](bool v) -> Status { return w.set_fullscreen(v); }), true;
  if (name == "set_decorations") return with_bool([&](bool v) -> Status { return w.set_decorations(v); }), true;
  if (name == "set_shadow") return with_bool([&](bool v) -> Status { return w.set_shadow(v); }), true;
  if (name == "set_resizable") return with_bool([&](bool v) -> Status { return w.set_resizable(v); }), true;
  if (name == "set_always_on_top") return with_bool([&](bool v) -> Status { return w.set_always_on_top(v); }), true;
  if (name == "set_min_size") return with_size([&](auto s) -> Status { return w.set_min_size(s); }), true;
  if (name == "set_max_size") return with_size([&](auto s) -> Status { return w.set_max_size(s); }), true;
  // Reads a plain SizeArg rather than an optional one, so unlike set_min_size and set_max_size
  // there is no empty size to pass on.
  if (name == "set_size") {
    auto value = arg<SizeArg>(request, "value");
    if (!value) return resolver.reject(value.error()), true;
    answer_status(resolver, w.set_size(LogicalSize{value->width, value->height}));
    return true;
  }
  if (name == "set_position") {
    auto value = arg<PositionArg>(request, "value");
    if (!value) return resolver.reject(value.error()), true;
    answer_status(resolver, w.set_position(LogicalPosition{value->x, value->y}));
    return true;
  }
  // Both queries share one path. A failed query is rejected, while a successful one that found no
  // monitor answers null through monitor_json.
  if (name == "current_monitor" || name == "primary_monitor") {
    auto monitor = name == "current_monitor" ? w.current_monitor() : w.primary_monitor();
    if (!monitor) return resolver.reject(monitor.error()), true;
    resolver.resolve_json(payload::to_json(monitor_json(*monitor)));
    return true;
  }
  return false;
}

// A missing kind means Info. The comparison is exact, so "Info" with a capital is refused with the
// list of accepted spellings.
base::Result<MessageKind> message_kind(const InvokeRequest& request) {
  auto kind = arg<std::optional<std::string>>(request, "kind");
  if (!kind) return base::fail(kind.error());
  if (!*kind || **kind == "info") return MessageKind::Info;
  if (**kind == "warning") return MessageKind::Warning;
  if (**kind == "error") return MessageKind::Error;
  return base::fail(payload::invalid_args_error("kind", request.message.command,
                                                "unknown variant `" + **kind + "`, expected one of `info`, `warning`, `error`"));
}

// A missing value means a single Ok button. These spellings are capitalized, unlike the kinds:
// "YesNo" is accepted, "yesno" is not.
base::Result<MessageButtons> message_buttons(const InvokeRequest& request) {
  auto buttons = arg<std::optional<std::string>>(request, "buttons");
  if (!buttons) return base::fail(buttons.error());
  if (!*buttons || **buttons == "Ok") return MessageButtons::Ok;
  if (**buttons == "OkCancel") return MessageButtons::OkCancel;
  if (**buttons == "YesNo") return MessageButtons::YesNo;
  if (**buttons == "YesNoCancel") return MessageButtons::YesNoCancel;
  return base::fail(payload::invalid_args_error(
      "buttons", request.message.command,
      "unknown variant `" + **buttons + "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`"));
}

// The arguments that the open and save dialogs have in common.
struct CommonFileArgs {
  std::string title;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
};

// All three arguments may be left out, giving an empty title, no default path and no filters. One
// that is present but malformed fails the whole read, and the first such error is returned.
base::Result<CommonFileArgs> file_dialog_args(const InvokeRequest& request) {
  CommonFileArgs out;
  auto title = arg<std::optional<std::string>>(request, "title");
  if (!title) return base::fail(title.error());
  out.title = title->value_or("");
  auto path = arg<std::optional<std::string>>(request, "defaultPath");
  if (!path) return base::fail(path.error());
  if (*path) out.default_path = std::filesystem::path(**path);
  auto filters = arg<std::optional<std::vector<FilterArg>>>(request, "filters");
  if (!filters) return base::fail(filters.error());
  for (auto& f : filters->value_or(std::vector<FilterArg>{})) out.filters.push_back({f.name, f.extensions});
  return out;
}

bool handle_dialog_command(std::string_view name, InvokeRequest& request) {
  // This test must stay ahead of the move of the resolver below. A declined call needs its
  // resolver still in the request, because handle_plugin_command releases it there.
  if (name != "message" && name != "open" && name != "save") return false;
  auto& app = request.message.app;
  Dialogs* dialogs = app->dialogs();
  if (!dialogs) {
    request.resolver.reject("native dialogs are not available");
    return true;
  }
  auto parent = request.message.webview ? request.message.webview->window() : nullptr;
  // The answer comes later, from the dialog's own callback.
  auto resolver = std::make_shared<InvokeResolver>(std::move(request.resolver));
  // From here on request.resolver has been moved from: the request serves only for reading
  // arguments, and every answer, early rejections included, goes through the shared resolver.
  if (name == "message") {
    MessageDialogOptions options;
    auto message = arg<std::string>(request, "message");
    if (!message) return resolver->reject(message.error()), true;
    options.message = std::move(*message);
    auto title = arg<std::optional<std::string>>(request, "title");
    if (!title) return resolver->reject(title.error()), true;
    options.title = title->value_or("");
    auto kind = message_kind(request);
    if (!kind) return resolver->reject(kind.error()), true;
    options.kind = *kind;
    auto buttons = message_buttons(request);
    if (!buttons) return resolver->reject(buttons.error()), true;
    options.buttons = *buttons;
    // The callback's copy of the shared pointer keeps the resolver alive after this function
    // returns; the true below means taken, not that the user has chosen.
    dialogs->show_message(parent, std::move(options),
                          [resolver](std::string button) { resolver->resolve_json(payload::to_json(button)); });
    return true;
  }
  auto common = file_dialog_args(request);
  if (!common) return resolver->reject(common.error()), true;
  if (name == "open") {
    OpenDialogOptions options{common->title, common->default_path, common->filters};
    auto multiple = arg<std::optional<bool>>(request, "multiple");
    if (!multiple) return resolver->reject(multiple.error()), true;
    auto directory = arg<std::optional<bool>>(request, "directory");
    if (!directory) return resolver->reject(directory.error()), true;
    options.multiple = multiple->value_or(false);
    options.directory = directory->value_or(false);
    // Copied out because `options` is moved into open_files, while the callback still needs to
    // know which form of answer the page expects.
    const bool many = options.multiple;
    dialogs->open_files(parent, std::move(options),
                        [resolver, many](std::optional<std::vector<std::filesystem::path>> picked) {
                          // A dismissed dialog and an empty selection both answer null. Otherwise
                          // `many` decides the form, not the number of paths: one picked file
                          // /a/b.txt answers "/a/b.txt" without it and ["/a/b.txt"] with it.
                          if (!picked || picked->empty()) return resolver->resolve_json("null");
                          if (!many) return resolver->resolve_json(payload::to_json(picked->front().string()));
                          payload::Json list = payload::Json::array();
                          for (const auto& p : *picked) list.push_back(p.string());
                          resolver->resolve_json(payload::to_json(list));
                        });
    return true;
  }
  SaveDialogOptions options{common->title, common->default_path, common->filters};
  dialogs->save_file(parent, std::move(options), [resolver](std::optional<std::filesystem::path> picked) {
    // The bare text null is the JSON value for no choice; a path goes through to_json so that it
    // is quoted and escaped.
    resolver->resolve_json(picked ? payload::to_json(picked->string()) : std::string("null"));
  });
  return true;
}

}  // namespace

// Splits the command at the first bar: "plugin:window|set_size" loses its prefix, the bar is then
// at index 6, and the parts are "window" and "set_size". Each path that returns false releases the
// resolver first, as no answer was given here.
bool handle_plugin_command(const Router& router, InvokeRequest request) {
  std::string_view key = request.message.command;
  if (!key.starts_with(kPluginPrefix) || !request.message.app) {
    request.resolver.release_unanswered();
    return false;
  }
  key.remove_prefix(kPluginPrefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) {
    request.resolver.release_unanswered();
    return false;
  }
  // Both views point into request.message.command, so the command must not be moved or changed
  // while a handler runs.
  const std::string_view plugin = key.substr(0, bar);
  const std::string_view name = key.substr(bar + 1);
  // Stays false for an unknown plugin, for a name its handler does not know, and for dialog calls
  // when the router's dialog_plugin is off.
  bool taken = false;
  if (plugin == "app" && name == "version") {
    request.resolver.resolve_json(payload::to_json(request.message.app->info().version));
    taken = true;
  } else if (plugin == "event") {
    taken = handle_event_command(name, request);
  } else if (plugin == "window") {
    taken = handle_window_command(name, request);
  } else if (plugin == "dialog" && router.dialog_plugin) {
    taken = handle_dialog_command(name, request);
  }
  if (!taken) request.resolver.release_unanswered();
  return taken;
}

void route_invoke(const Router& router, std::shared_ptr<AppHandle> app, std::shared_ptr<Webview> webview,
                  bool local_origin, std::string command, InvokePayload payload, Headers headers,
                  Responder responder) {
  // The labels are copied out now, since `webview` is moved into the message further down.
  const auto window = webview ? webview->window() : nullptr;
  const std::string window_label = window ? window->label() : std::string();
  const std::string webview_label = webview ? webview->label() : std::string();
  // Runs before the split between plugin and application commands, so one check covers both. A
  // refusal goes straight to the responder, as no request has been built yet, and no handler sees
  // the call.
  if (router.authorize) {
    const CallerInfo caller{window_label, webview_label, local_origin};
    if (auto allowed = router.authorize(command, caller); !allowed) {
      if (responder) responder(ErrorAnswer{allowed.error()});
      return;
    }
  }
  InvokeMessage message{std::move(app), std::move(webview), std::move(command), std::move(payload),
                        std::move(headers)};
  // Reads the command from the message because the parameter has been moved from.
  if (std::string_view(message.command).starts_with(kPluginPrefix)) {
    // The lambda holds the router by reference, so the router must outlive every call of this
    // handler.
    deliver_invoke([&router](InvokeRequest request) { return handle_plugin_command(router, std::move(request)); },
                   std::move(message), std::move(responder));
    return;
  }
  deliver_invoke(router.invoke_handler, std::move(message), std::move(responder));
}

}  // namespace shell

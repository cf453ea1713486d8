#pragma once
// How a wrapper obtains each parameter of a body, chosen by the parameter's
// type: the application handle, its environment and tool services, the calling window, a
// managed state, one of the two checked raw requests, or (every other type) a
// named argument read from the JSON payload by its key.
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/command_args.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace os {
class Env;
}
namespace app::services {
class ToolServices;
}

namespace app::ipc {

// "current webview is not a webview window"
std::string not_a_webview_window_text();
// "state not managed for field `KEY` on command `COMMAND`"
std::string state_not_managed_text(std::string_view key, std::string_view command);

base::Result<CallingWindow> inject_calling_window(const shell::InvokeRequest& request);
// Checks the payload before the "x-plovarix-output" header.
base::Result<BinaryUpload> read_binary_upload(const shell::InvokeRequest& request);
// Checks the "session-id" and "file-name" headers before the payload.
base::Result<PdfPageUpload> read_pdf_page_upload(const shell::InvokeRequest& request);

// The JSON arguments, or none when the call carried raw bytes.
inline payload::CommandArgs json_payload(const shell::InvokeRequest& request) {
  return shell::command_args(request.message.payload);
}

// Named argument read from the payload.
template <class P, class Enable = void>
struct Extract {
  using Stored = std::remove_cvref_t<P>;
  static base::Result<Stored> read(const shell::InvokeRequest& request, std::string_view key) {
    return payload::read_command_arg<Stored>(json_payload(request), request.message.command, key);
  }
  static Stored&& pass(Stored& stored) { return std::move(stored); }
};

template <>
struct Extract<shell::AppHandle&> {
  using Stored = shell::AppHandle*;
  static base::Result<Stored> read(const shell::InvokeRequest& request, std::string_view) {
    if (!request.message.app) return base::fail(shell::dropped_call_text(request.message.command));
    return request.message.app.get();
  }
  static shell::AppHandle& pass(Stored stored) { return *stored; }
};

// The application's environment (variables, folders, clock, files).
template <>
struct Extract<os::Env&> {
  using Stored = os::Env*;
  static base::Result<Stored> read(const shell::InvokeRequest& request, std::string_view) {
    if (!request.message.app) return base::fail(shell::dropped_call_text(request.message.command));
    return &request.message.app->env();
  }
  static os::Env& pass(Stored stored) { return *stored; }
};

// The application's tool services.
template <>
struct Extract<services::ToolServices&> {
  using Stored = services::ToolServices*;
  static base::Result<Stored> read(const shell::InvokeRequest& request, std::string_view key);
  static services::ToolServices& pass(Stored stored) { return *stored; }
};

template <>
struct Extract<const CallingWindow&> {
  using Stored = CallingWindow;
  static base::Result<Stored> read(const shell::InvokeRequest& request, std::string_view) {
    return inject_calling_window(request);
  }
  static const CallingWindow& pass(const Stored& stored) { return stored; }
};

template <>
struct Extract<const BinaryUpload&> {
  using Stored = BinaryUpload;
  static base::Result<Stored> read(const shell::InvokeRequest& request, std::string_view) {
    return read_binary_upload(request);
  }
  static const BinaryUpload& pass(const Stored& stored) { return stored; }
};

template <>
struct Extract<const PdfPageUpload&> {
  using Stored = PdfPageUpload;
  static base::Result<Stored> read(const shell::InvokeRequest& request, std::string_view) {
    return read_pdf_page_upload(request);
  }
  static const PdfPageUpload& pass(const Stored& stored) { return stored; }
};

// A managed state: any other non-const reference parameter.
template <class S>
requires(!std::is_const_v<S> && !std::is_same_v<S, shell::AppHandle> && !std::is_same_v<S, os::Env> &&
         !std::is_same_v<S, services::ToolServices>) struct Extract<S&> {
  using Stored = S*;
  static base::Result<Stored> read(const shell::InvokeRequest& request, std::string_view key) {
    S* state = request.message.app ? request.message.app->states().template get<S>() : nullptr;
    if (!state) return base::fail(state_not_managed_text(key, request.message.command));
    return state;
  }
  static S& pass(Stored stored) { return *stored; }
};

}  // namespace app::ipc

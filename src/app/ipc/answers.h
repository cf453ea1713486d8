#pragma once
// Answering a call: a success value as JSON text written by the payload writer
// (or raw bytes for a binary answer), an error as its text.
#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>

#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/write.h"
#include "shell/invoke.h"

namespace app::ipc {

inline void answer_error(shell::InvokeResolver& resolver, std::string message) { resolver.reject(std::move(message)); }

// A value the writer cannot write answers "JSON error: " + the writer's text.
template <class T>
void answer_success(shell::InvokeResolver& resolver, T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, BinaryAnswer>) {
    resolver.resolve_bytes(std::move(value.bytes));
  } else {
    std::string text;
    try {
      text = payload::to_json(value);
    } catch (const std::exception& e) {
      resolver.reject(std::string("JSON error: ") + e.what());
      return;
    }
    resolver.resolve_json(std::move(text));
  }
}

template <class T>
void answer(shell::InvokeResolver& resolver, base::Result<T>&& result) {
  if (!result) {
    answer_error(resolver, std::move(result.error()));
    return;
  }
  answer_success(resolver, std::move(*result));
}

inline void answer(shell::InvokeResolver& resolver, base::Status&& result) {
  if (!result) {
    answer_error(resolver, std::move(result.error()));
    return;
  }
  resolver.resolve_json("null");
}

}  // namespace app::ipc

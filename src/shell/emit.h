#pragma once
// Emitting typed payloads: the value is written by the payload writer (records
// in declared order, run-time objects with sorted keys, none as null).
#include <string_view>

#include "payload/write.h"
#include "shell/app.h"

namespace shell {

template <class T>
base::Status emit_value(AppHandle& app, std::string_view event, const T& payload) {
  return app.emit(event, payload::to_json(payload));
}

template <class T>
base::Status emit_value_to(AppHandle& app, std::string_view label, std::string_view event, const T& payload) {
  return app.emit_to(label, event, payload::to_json(payload));
}

}  // namespace shell

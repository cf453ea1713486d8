#pragma once
// Reading one named argument of an IPC call, with the texts the front end sees.
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/json.h"
#include "payload/read.h"

namespace payload {

// "invalid args `KEY` for command `COMMAND`: REASON"
std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason);
// "command COMMAND missing required key KEY"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command COMMAND expected a value for key KEY but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);

// `args` is the call's JSON payload, or null when the call carried raw bytes.
// An optional T takes an absent or null key as none.
template <class T>
base::Result<T> read_command_arg(const Json* args, std::string_view command, std::string_view key) {
  if (!args) return base::fail(invalid_args_error(key, command, bytes_payload_text(command, key)));
  const Json* value = nullptr;
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) value = &*it;
  }
  if (!value) {
    if constexpr (is_optional_v<T>) {
      return T{};
    } else {
      return base::fail(invalid_args_error(key, command, missing_key_text(command, key)));
    }
  }
  auto read = from_value<T>(*value);
  if (!read) return base::fail(invalid_args_error(key, command, read.error()));
  return read;
}

}  // namespace payload

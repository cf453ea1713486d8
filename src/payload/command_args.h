#pragma once
// Reading one named argument of an IPC call, with the texts the front end sees.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "payload/json.h"
#include "payload/json_body.h"
#include "payload/read.h"

namespace payload {

// "invalid args `KEY` for command `COMMAND`: REASON"
std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason);
// "command COMMAND missing required key KEY"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command COMMAND expected a value for key KEY but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);

// A call's JSON arguments: a parsed value or the body's text; neither when the
// call carried raw bytes.
struct CommandArgs {
  CommandArgs(std::nullptr_t) {}
  CommandArgs(const Json* value) : value(value) {}
  CommandArgs(const JsonBody* body) : body(body) {}
  const Json* value = nullptr;
  const JsonBody* body = nullptr;
};

namespace detail {

// Kinds read straight from a member's text. Objects (records, enums, maps,
// readers of their own) are read from a parsed value of that member alone:
// they see their keys sorted with the last duplicate kept, as the page's
// object has them.
template <class T>
struct TextRoad : std::bool_constant<std::is_arithmetic_v<T> && !std::is_same_v<T, char>> {};
template <>
struct TextRoad<std::string> : std::true_type {};
template <>
struct TextRoad<std::filesystem::path> : std::true_type {};
template <>
struct TextRoad<Json> : std::true_type {};
template <class T>
struct TextRoad<std::optional<T>> : TextRoad<T> {};
template <class T>
struct TextRoad<std::vector<T>> : TextRoad<T> {};

template <class T>
ReadResult<void> read_member_text(std::string_view text, T& out) {
  if constexpr (TextRoad<T>::value) {
    TextSource source(text, TextSource::Positions::Omitted);
    return Reader<T>::read_into(source, out);
  } else {
    // The body was checked whole, so the member parses.
    auto value = parse_json_value(text);
    if (!value) return std::unexpected(std::move(value.error()));
    ValueSource source(*value);
    return Reader<T>::read_into(source, out);
  }
}

}  // namespace detail

// An optional T takes an absent or null key as none.
template <class T>
base::Result<T> read_command_arg(CommandArgs args, std::string_view command, std::string_view key) {
  if (!args.value && !args.body) return base::fail(invalid_args_error(key, command, bytes_payload_text(command, key)));
  const auto absent = [&]() -> base::Result<T> {
    if constexpr (is_optional_v<T>) {
      return T{};
    } else {
      return base::fail(invalid_args_error(key, command, missing_key_text(command, key)));
    }
  };
  if (args.body) {
    const auto text = args.body->member(key);
    if (!text) return absent();
    T out{};
    if (auto r = detail::read_member_text(*text, out); !r)
      return base::fail(invalid_args_error(key, command, r.error().text));
    return out;
  }
  const Json* value = nullptr;
  if (args.value->is_object()) {
    auto it = args.value->find(key);
    if (it != args.value->end()) value = &*it;
  }
  if (!value) return absent();
  auto read = from_value<T>(*value);
  if (!read) return base::fail(invalid_args_error(key, command, read.error()));
  return read;
}

}  // namespace payload

/*
 * Builds the error sentences for a failed argument read and wraps the JSON parser.
 * read_command_arg hands the missing-key or bytes-payload text to invalid_args_error as its
 * reason, so the front end gets one sentence nested in the other.
 */
#include "payload/command_args.h"

namespace payload {

std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// Keeps just the text of a parser error; its other details are dropped here.
base::Result<Json> parse_json(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) return base::fail(std::move(value.error().text));
  return std::move(*value);
}

}  // namespace payload

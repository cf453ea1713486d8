#pragma once
// Holds a command's answer against the record the contract table gives it:
// the first place where the answer differs, as "where: expected K", or empty.
// Keys the table does not list are let through, as the pages' readers do.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "contract_catalogue.h"

namespace contract {

template <class J>
std::string shape_error(const J& value, std::string_view kind, const std::string& at) {
  const auto inner = [&](std::string_view prefix) { return kind.substr(prefix.size(), kind.size() - prefix.size() - 1); };
  const auto wrong = [&] { return at + ": expected " + std::string(kind) + ", got " + value.dump(); };
  if (kind.starts_with("opt<")) return value.is_null() ? std::string() : shape_error(value, inner("opt<"), at);
  if (kind.starts_with("list<")) {
    if (!value.is_array()) return wrong();
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto error = shape_error(value[i], inner("list<"), at + "[" + std::to_string(i) + "]");
      if (!error.empty()) return error;
    }
    return {};
  }
  if (kind.starts_with("map<")) {
    if (!value.is_object()) return wrong();
    for (const auto& [key, item] : value.items()) {
      auto error = shape_error(item, inner("map<"), at + "[\"" + key + "\"]");
      if (!error.empty()) return error;
    }
    return {};
  }
  if (kind.starts_with("record:")) {
    const auto& records = answer_records();
    const auto found = records.find(kind.substr(7));
    if (found == records.end()) return at + ": the table has no answer record " + std::string(kind.substr(7));
    if (!value.is_object()) return wrong();
    for (const auto& field : found->second) {
      const std::string key(field.name);
      if (!value.contains(key)) {
        if (field.either) continue;
        return at + "." + key + ": missing";
      }
      auto error = shape_error(value[key], field.kind, at + "." + key);
      if (!error.empty()) return error;
    }
    return {};
  }
  if (kind == "json" || kind.starts_with("tagged:")) return {};
  if (kind == "string") return value.is_string() ? std::string() : wrong();
  if (kind == "bool") return value.is_boolean() ? std::string() : wrong();
  if (kind == "null") return value.is_null() ? std::string() : wrong();
  if (kind == "f32" || kind == "f64") return value.is_number() ? std::string() : wrong();
  if (kind.starts_with("u")) return value.is_number_unsigned() ? std::string() : wrong();
  if (kind.starts_with("i")) return value.is_number_integer() ? std::string() : wrong();
  if (kind == "bytes") return value.is_array() ? std::string() : wrong();
  return at + ": no check for " + std::string(kind);
}

// The answer of `command` against the table's result of that command.
template <class J>
std::string answer_shape_error(std::string_view command, const J& answer) {
  const auto found = results().find(command);
  if (found == results().end()) return std::string(command) + ": not in the table";
  return shape_error(answer, found->second, std::string(command));
}

// The answer of `action` of a command that answers by action.
template <class J>
std::string action_answer_shape_error(std::string_view command, std::string_view action, const J& answer) {
  const std::string name = std::string(command) + " " + std::string(action);
  const auto found = action_results().find(name);
  if (found == action_results().end()) return name + ": not in the table";
  return shape_error(answer, found->second, std::string(command) + "." + std::string(action));
}

}  // namespace contract

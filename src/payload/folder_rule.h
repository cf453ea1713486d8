/*
 * Pairs a flat rule struct with the field list that binds its members to JSON keys. Both readers
 * share that list, so a rule passed as a value and one read from text follow the same keys.
 */
#pragma once
// One folder automation rule, as sent with the "save" action and kept in
// "folder-rules.json".
#include <string>

#include "base/result.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace payload {
namespace folder_automation {
struct Rule {
  std::string id;
  std::string name;
  std::string input;
  std::string output;
  std::string action;
  std::string format;
  std::string quality;
  // Off for a Rule built in code; the field list does not mark the key as defaulted.
  bool enabled = false;
};
}  // namespace folder_automation

template <>
struct RecordTraits<folder_automation::Rule> {
  using Rule = folder_automation::Rule;
  static constexpr std::string_view name = "Rule";
  static constexpr auto fields = std::tuple{
      field("id", &Rule::id),         field("name", &Rule::name),       field("input", &Rule::input),
      field("output", &Rule::output), field("action", &Rule::action),   field("format", &Rule::format),
      field("quality", &Rule::quality), field("enabled", &Rule::enabled)};
};

namespace folder_automation {

base::Result<Rule> read_rule(const Json& value);
base::Result<Rule> read_rule_text(std::string_view text);

}  // namespace folder_automation
}  // namespace payload

/*
 * Reads a folder rule from a parsed value or from text, by the same field list.
 */
#include "payload/folder_rule.h"

#include "payload/read.h"

namespace payload::folder_automation {

base::Result<Rule> read_rule(const Json& value) { return from_value<Rule>(value); }
base::Result<Rule> read_rule_text(std::string_view text) { return from_text<Rule>(text); }

}  // namespace payload::folder_automation

#pragma once
// Traditional to Simplified Chinese by two passes of longest-prefix
// replacement over a dictionary built into the program.
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "payload/json_fwd.h"

namespace chinese_text {

using ConversionPair = std::pair<std::string, std::string>;  // source, target

// Pairs by the first character of their source, longest source first (UTF-8
// bytes); equally long sources keep their dictionary order.
using ConversionIndex = std::unordered_map<char32_t, std::vector<ConversionPair>>;

ConversionIndex build_conversion_index(const std::vector<ConversionPair>& pairs);
// One pass: at each position the longest matching source is replaced; the
// output of a replacement is not looked at again.
std::string convert_with_index(std::string_view text, const ConversionIndex& index);

// The built-in dictionary's document (UTF-8 JSON).
std::string_view dictionary_document();

// The phrase and character pass, then the variant pass. Never fails.
std::string convert_traditional_to_simplified(std::string_view text);
// Converts every string that is the value of a "text" member, at any depth.
void convert_json_text_fields(payload::Json& value);

}  // namespace chinese_text

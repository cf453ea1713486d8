/*
 * Converts text by looking up each position in an index keyed by the first character of the
 * sources. The first conversion parses the embedded JSON dictionary and builds two indexes, which
 * then stay for the life of the process. Text runs through the phrase index, and that output
 * through the variant index. JSON values are walked recursively and changed in place.
 */
#include "chinese_text/conversion.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "base/utf8.h"
#include "payload/json.h"
#include "payload/read.h"

namespace chinese_text {

// A const at namespace scope has internal linkage by default, so extern is needed to reach a
// definition in another source file.
extern const char kDictionaryJson[];
extern const std::size_t kDictionaryJsonSize;

namespace {

struct Pair {
  std::string source;
  std::string target;
};

struct Dictionary {
  std::vector<Pair> entries;
  std::vector<Pair> variant_entries;
};

}  // namespace
}  // namespace chinese_text

// Maps document keys to members for payload::from_text. A specialization has to stand in a
// namespace enclosing payload and come before its first use, which is why chinese_text is closed
// here and reopened below.
template <>
struct payload::RecordTraits<chinese_text::Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields =
      std::tuple{field("source", &chinese_text::Pair::source), field("target", &chinese_text::Pair::target)};
};

template <>
struct payload::RecordTraits<chinese_text::Dictionary> {
  static constexpr std::string_view name = "Dictionary";
  static constexpr auto fields = std::tuple{field("entries", &chinese_text::Dictionary::entries),
                                            field("variantEntries", &chinese_text::Dictionary::variant_entries)};
};

namespace chinese_text {
namespace {

struct Tables {
  ConversionIndex phrases;
  ConversionIndex variants;
};

std::vector<ConversionPair> as_pairs(std::vector<Pair>& pairs) {
  std::vector<ConversionPair> out;
  out.reserve(pairs.size());
  // Moves the strings out, so the caller's pairs are used up afterwards.
  for (auto& p : pairs) out.emplace_back(std::move(p.source), std::move(p.target));
  return out;
}

const Tables& conversion_tables() {
  // The static is initialised once, even when several threads make the first call together; later
  // calls just return it.
  static const Tables tables = [] {
    auto dictionary = payload::from_text<Dictionary>(dictionary_document());
    if (!dictionary) {
      // The document is part of the program; failing to read it is a build fault.
      assert(false && "the built-in conversion dictionary does not parse");
      // With NDEBUG the assert vanishes, and this still stops the program before the missing
      // dictionary is read.
      std::abort();
    }
    return Tables{build_conversion_index(as_pairs(dictionary->entries)),
                  build_conversion_index(as_pairs(dictionary->variant_entries))};
  }();
  return tables;
}

}  // namespace

std::string_view dictionary_document() { return {kDictionaryJson, kDictionaryJsonSize}; }

ConversionIndex build_conversion_index(const std::vector<ConversionPair>& pairs) {
  ConversionIndex index;
  for (const auto& pair : pairs) {
    // An empty source has no first character to file it under, and as a match it would not advance
    // convert_with_index, which would then loop forever.
    if (pair.first.empty()) continue;
    std::size_t at = 0;
    const char32_t first = base::next_code_point(pair.first, at);
    index[first].push_back(pair);
  }
  for (auto& [c, list] : index) {
    if (list.size() > 1)
      std::stable_sort(list.begin(), list.end(),
                       [](const ConversionPair& a, const ConversionPair& b) { return a.first.size() > b.first.size(); });
  }
  return index;
}

std::string convert_with_index(std::string_view text, const ConversionIndex& index) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t c = base::next_code_point(text, at);
    bool replaced = false;
    if (!index.empty()) {
      if (auto it = index.find(c); it != index.end()) {
        const std::string_view rest = text.substr(start);
        // The list runs from longest to shortest, so the first hit is the longest. With "ab" to
        // "X" and "a" to "Y", "aba" takes "ab" first, goes on at 2 and gives "XY".
        for (const auto& [source, target] : it->second) {
          if (source.size() <= rest.size() && rest.starts_with(source)) {
            out += target;
            at = start + source.size();
            replaced = true;
            break;
          }
        }
      }
    }
    // Copies the original bytes, not the decoded character, so malformed input passes through
    // unchanged.
    if (!replaced) out.append(text.substr(start, at - start));
  }
  return out;
}

std::string convert_traditional_to_simplified(std::string_view text) {
  const Tables& tables = conversion_tables();
  // The inner result is a temporary that lives until the outer call returns, so viewing it is
  // valid.
  return convert_with_index(convert_with_index(text, tables.phrases), tables.variants);
}

void convert_json_text_fields(payload::Json& value) {
  if (value.is_array()) {
    for (auto& element : value) convert_json_text_fields(element);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // A "text" member that is not a string is walked like the others, so strings under "text"
      // keys inside it are still converted.
      if (it.key() == "text" && it->is_string())
        *it = convert_traditional_to_simplified(it->get_ref<const std::string&>());
      else
        convert_json_text_fields(*it);
    }
  }
}

}  // namespace chinese_text

/*
 * Turns a payload value into a Collection. The value is either a bare name or an object whose
 * single key is the name; both shapes go through the same name lookup, and a failure comes back as
 * a payload read error.
 */
#include "clipboard_history/settings_json.h"

#include <array>

namespace clipboard_history::detail {
namespace {

// Position matters: index 0 maps to History and 1 to Phrases, and the unknown-name error lists
// this same array.
constexpr std::array<std::string_view, 2> kCollectionNames{"history", "phrases"};

payload::ReadResult<Collection> named_collection(std::string_view name) {
  if (name == kCollectionNames[0]) return Collection::History;
  if (name == kCollectionNames[1]) return Collection::Phrases;
  return payload::read_fail(payload::messages::unknown_variant(name, kCollectionNames));
}

}  // namespace

payload::ReadResult<Collection> collection_from_value(const payload::Json& value) {
  namespace messages = payload::messages;
  if (value.is_string()) return named_collection(value.get_ref<const std::string&>());
  if (!value.is_object())
    return payload::read_fail(messages::invalid_type(payload::describe_value(value), "string or map"));
  if (value.size() != 1) return payload::read_fail(messages::invalid_value(messages::kMap, "map with a single key"));
  const auto entry = value.begin();
  auto collection = named_collection(entry.key());
  if (!collection) return collection;
  const payload::Json& unit = entry.value();
  // The key has already been checked, so {"phrases": {}} passes here while {"phrases": 1} is
  // refused.
  if (!unit.is_null() && !(unit.is_object() && unit.empty()))
    return payload::read_fail(messages::invalid_type(payload::describe_value(unit), "unit"));
  return collection;
}

}  // namespace clipboard_history::detail

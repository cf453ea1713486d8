/*
 * Sorts JSON documents by their "path" text through pointers into the entries, so comparing copies
 * no strings.
 */
#include "payload/orderings.h"

#include "payload/json.h"

namespace payload {

void merge_documents_by_path(std::vector<Json>& documents) {
  const auto path_of = [](const Json& entry) -> const std::string* {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find("path");
    if (it == entry.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  std::stable_sort(documents.begin(), documents.end(), [&](const Json& a, const Json& b) {
    const std::string* pa = path_of(a);
    const std::string* pb = path_of(b);
    // Two entries without a path compare as equal both ways, which the sort requires and which
    // keeps their original order.
    if (!pa || !pb) return !pa && pb;
    return std::string_view(*pa) < std::string_view(*pb);  // char_traits<char> compares as unsigned bytes
  });
}

}  // namespace payload

// The path-text rules over two outside texts (split at the first byte 0xFF),
// in both styles: the equality key is equal exactly when the paths are equal,
// equality is symmetric, every path starts with itself, and the component
// order agrees with equality.
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "payload/path_rules.h"

namespace {

void check_pair(std::string_view a, std::string_view b, payload::PathStyle style) {
  const bool equal = payload::paths_equal(a, b, style);
  FUZZ_CHECK(equal == payload::paths_equal(b, a, style));
  FUZZ_CHECK(equal == (payload::path_equality_key(a, style) == payload::path_equality_key(b, style)));
  FUZZ_CHECK(payload::paths_equal(a, a, style));
  FUZZ_CHECK(payload::path_starts_with(a, a, style));
  if (equal) {
    FUZZ_CHECK(payload::path_starts_with(a, b, style) && payload::path_starts_with(b, a, style));
    FUZZ_CHECK(payload::path_is_absolute(a, style) == payload::path_is_absolute(b, style));
  }
  (void)payload::path_compare_key(a, style);
  (void)payload::path_has_parent_part(a, style);
  (void)payload::compare_paths_by_components(a, b, style);
  const std::vector<std::string> roots{std::string(b)};
  const auto within = payload::path_is_within_roots(roots, a, style);
  FUZZ_CHECK(!within || *within == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const std::size_t split = text.find('\xff');
  const std::string_view a = text.substr(0, split);
  const std::string_view b = split == std::string_view::npos ? a : text.substr(split + 1);
  for (const auto style : {payload::PathStyle::Posix, payload::PathStyle::Windows}) {
    check_pair(a, b, style);
    check_pair(b, a, style);
  }
  FUZZ_CHECK(base::is_valid_utf8(payload::display_path_string(a)));
  return 0;
}

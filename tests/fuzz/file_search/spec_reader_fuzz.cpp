// A Spec read from any text builds a policy or fails with a code; a read Spec
// is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native_runtime/file_search/scope_policy.h"

using namespace native_runtime::file_search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto spec = read_spec(text);
  if (!spec) return 0;
  auto again = read_spec(serialize_spec(*spec));
  if (!again || !(*again == *spec)) std::abort();
  if (auto policy = build_scope_policy(*spec)) {
    (void)scope_excludes(*policy, "/srv/x/node_modules/a");
    (void)policy_fingerprint(*policy);
  } else if (policy.error() != "file-search:scope-policy" && policy.error() != "file-search:cache") {
    std::abort();
  }
  return 0;
}

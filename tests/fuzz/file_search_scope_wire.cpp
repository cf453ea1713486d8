// The scope policy's wire form from outside text: a Spec that reads writes
// back to text that reads as the same Spec, and building a policy from it
// either succeeds or fails with one of the two codes.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "native_runtime/file_search/index/scope_policy.h"

using namespace native_runtime::file_search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto spec = read_spec(fuzz::text_of(data, size));
  if (!spec) return 0;
  const auto again = read_spec(serialize_spec(*spec));
  FUZZ_CHECK(again && *again == *spec);
  const auto policy = build_scope_policy(*spec);
  if (!policy) {
    FUZZ_CHECK(policy.error() == "file-search:scope-policy" || policy.error() == "file-search:cache");
    return 0;
  }
  FUZZ_CHECK(policy->excluded.size() == spec->excluded.size());
  (void)scope_excludes(*policy, "/srv/x/node_modules/a");
  FUZZ_CHECK(policy_fingerprint(*policy).size() == 64);
  return 0;
}

// The search settings file: settings that read write back to text that reads
// as the same settings, and the root limits hold for every accepted file.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "native_runtime/file_search/settings.h"

using namespace native_runtime::file_search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto settings = parse_file_search_settings(fuzz::text_of(data, size));
  if (!settings) return 0;
  FUZZ_CHECK(settings->roots.size() <= (settings->automatic ? kMaxAutomaticRoots : kMaxConfiguredRoots));
  FUZZ_CHECK(!settings->legacy_roots || settings->legacy_roots->size() <= kMaxLegacyRoots);
  const auto again = parse_file_search_settings(serialize_file_search_settings(*settings));
  FUZZ_CHECK(again && *again == *settings);
  return 0;
}

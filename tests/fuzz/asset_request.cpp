// Request paths of the application's own origin, resolved against the test
// front end with the program's policy. Whatever is served is one of the
// candidate keys, a clean "/"-rooted key without "." or ".." segments, and a
// page always carries its policy.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "app/context/assets.h"
#include "app/context/config.h"
#include "app/context/fixture.h"
#include "fuzz/fuzz_check.h"

namespace context = app::context;

namespace {

bool clean_key(std::string_view key) {
  if (!key.starts_with('/')) return false;
  std::size_t start = 1;
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('/', start), key.size());
    const std::string_view segment = key.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const context::AssetStore store(context::test_fixture::embedded_front_end());
  static const context::AppConfig config = context::make_app_config();
  const std::string_view path = fuzz::text_of(data, size);
  const auto candidates = context::asset_request_candidates(path);
  FUZZ_CHECK(candidates.keys.size() == 4);
  FUZZ_CHECK(candidates.keys[0] == "/" || clean_key(candidates.keys[0]));
  const auto response =
      context::resolve_asset_request(store, config.security.csp, config.security.frozen_csp_directives, path);
  if (!response) {
    FUZZ_CHECK(response.error().starts_with("asset not found; path: "));
    return 0;
  }
  FUZZ_CHECK(std::find(candidates.keys.begin(), candidates.keys.end(), response->key) != candidates.keys.end());
  FUZZ_CHECK(response->key.ends_with(".html") == response->content_security_policy.has_value());
  return 0;
}

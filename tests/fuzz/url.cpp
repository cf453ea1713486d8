// Absolute URLs from pages and settings (open_url and the endpoint checks).
// The serialised form of a parsed URL is itself a URL that parses to the
// same serialisation, and a special scheme always has a host.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "native_runtime/core/file_commands/url.h"

namespace file_commands = native_runtime::core::file_commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto url = file_commands::parse_absolute_url(fuzz::text_of(data, size));
  if (!url) return 0;
  const std::string href = url->href();
  FUZZ_CHECK(!url->scheme.empty());
  FUZZ_CHECK(href.starts_with(url->scheme + ":"));
  const bool special = url->scheme == "http" || url->scheme == "https" || url->scheme == "ws" ||
                       url->scheme == "wss" || url->scheme == "ftp";
  if (special) FUZZ_CHECK(url->host.has_value() && !url->host->empty());
  const auto again = file_commands::parse_absolute_url(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  return 0;
}

// Absolute URLs from pages and settings (open_url and the AI endpoint policy).
// The serialised form of a parsed URL is itself a URL that parses to the
// same serialisation, and a special scheme always has a host. An endpoint the
// policy accepts is accepted again as its serialisation, with the same class.
#include <cstdint>

#include "ai_provider/endpoint_policy.h"
#include "fuzz/fuzz_check.h"
#include "native_runtime/core/file_commands/url.h"

namespace file_commands = native_runtime::core::file_commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  for (const bool allow_private : {false, true}) {
    const auto endpoint = ai_provider::check_ai_endpoint(text, allow_private);
    if (!endpoint) continue;
    FUZZ_CHECK(endpoint->url.scheme == "http" || endpoint->url.scheme == "https");
    FUZZ_CHECK(endpoint->url.username.empty() && endpoint->url.password.empty() && !endpoint->url.fragment);
    FUZZ_CHECK(endpoint->url.scheme == "https" || endpoint->host_class != ai_provider::AiHostClass::Other);
    const auto again = ai_provider::check_ai_endpoint(endpoint->address, allow_private);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->address == endpoint->address);
    FUZZ_CHECK(again->host_class == endpoint->host_class);
  }
  const auto url = file_commands::parse_absolute_url(text);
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
  FUZZ_CHECK(again->host_kind == url->host_kind && again->ipv4 == url->ipv4 && again->ipv6 == url->ipv6);
  return 0;
}

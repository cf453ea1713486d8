/*
 * Decides whether a configured URL may be contacted. The string is parsed once, and scheme,
 * credentials, fragment and host are tested on the parsed form; the host's class then settles
 * whether plain http will do. Each refusal gives the same error code. On success the parsed URL is
 * moved into the endpoint, together with its serialisation and class.
 */
#include "ai_provider/endpoint_policy.h"

#include "ai_provider/errors.h"

namespace ai_provider {

namespace fc = native_runtime::core::file_commands;

namespace {

bool in_ipv4_range(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == network;
}

AiHostClass classify_ipv4(std::uint32_t address) {
  if (in_ipv4_range(address, 0x7F000000, 8)) return AiHostClass::Loopback;
  if (in_ipv4_range(address, 0x0A000000, 8) || in_ipv4_range(address, 0xAC100000, 12) ||
      in_ipv4_range(address, 0xC0A80000, 16))
    return AiHostClass::Private;
  return AiHostClass::Other;
}

// Only ::1 and fc00::/7: mapped and compatible IPv4 forms count as neither,
// even when the address inside them is loopback.
AiHostClass classify_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  bool leading_zero = true;
  for (int i = 0; i < 7; ++i) leading_zero = leading_zero && pieces[i] == 0;
  if (leading_zero && pieces[7] == 1) return AiHostClass::Loopback;
  // The mask keeps the top seven bits, so a first piece of 0xFD12 becomes 0xFC00 and matches too.
  if ((pieces[0] & 0xFE00) == 0xFC00) return AiHostClass::Private;
  return AiHostClass::Other;
}

}  // namespace

AiHostClass classify_ai_host(const fc::Url& url) {
  switch (url.host_kind) {
    // Only the exact name counts; a name that merely ends in it is Other.
    case fc::HostKind::Domain: return url.host && *url.host == "localhost" ? AiHostClass::Loopback : AiHostClass::Other;
    case fc::HostKind::Ipv4: return classify_ipv4(url.ipv4);
    case fc::HostKind::Ipv6: return classify_ipv6(url.ipv6);
    case fc::HostKind::Opaque:
    case fc::HostKind::Empty: return AiHostClass::Other;
  }
  return AiHostClass::Other;
}

base::Result<AiEndpoint> check_ai_endpoint(std::string_view url, bool allow_private_http) {
  const auto refused = [] { return base::fail(std::string(kInvalidConfig)); };
  if (url.size() > kMaxAiEndpointBytes) return refused();
  auto parsed = fc::parse_absolute_url(url);
  if (!parsed) return refused();
  const bool https = parsed->scheme == "https";
  if (!https && parsed->scheme != "http") return refused();
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->fragment) return refused();
  if (!parsed->host || parsed->host->empty()) return refused();
  const AiHostClass host_class = classify_ai_host(*parsed);
  const bool allowed = https || host_class == AiHostClass::Loopback ||
                       (allow_private_http && host_class == AiHostClass::Private);
  if (!allowed) return refused();
  AiEndpoint endpoint{.url = std::move(*parsed), .address = {}, .host_class = host_class};
  // Read from the endpoint's own URL, since `parsed` has been moved from by now.
  endpoint.address = endpoint.url.href();
  return endpoint;
}

}  // namespace ai_provider

#pragma once
// The asset store over the embedded front end, and the answer to a request
// for a path of the application's own origin.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/embedded_front_end.h"
#include "base/hex.h"
#include "base/result.h"

namespace app::context {

using Bytes = std::vector<std::uint8_t>;

// Decodes one complete brotli stream; nothing when it does not decode or when
// bytes follow its end. Every call decodes afresh.
std::optional<Bytes> decompress_asset(std::string_view stream);

class AssetStore {
 public:
  explicit AssetStore(EmbeddedFrontEnd front_end) : front_end_(front_end) {}

  // The file's bytes, or nothing for an absent key or an undecodable stream.
  std::optional<Bytes> lookup_asset(std::string_view key) const;
  // The global script hashes followed by the page's own, when it has an entry.
  std::vector<CspHashEntry> csp_hashes_for_page(std::string_view key) const;

  const EmbeddedFrontEnd& front_end() const { return front_end_; }

 private:
  EmbeddedFrontEnd front_end_;
};

using base::percent_decode;

struct AssetCandidates {
  std::string decoded_path;        // the path after decoding, without its leading "/"
  std::vector<std::string> keys;   // the keys tried, in order
};

// Trailing "/" removed, percent-decoded (invalid UTF-8 replaced), normalised
// ("." and empty segments dropped, ".." climbs no higher than the root), then
// the key, key + ".html", key + "/index.html" and "/index.html".
AssetCandidates asset_request_candidates(std::string_view request_path);

struct AssetResponse {
  std::string key;  // the key that was served
  std::string mime_type;
  Bytes body;
  std::optional<std::string> content_security_policy;  // pages only
};

// Serves a request path from the store; a page gets its policy built from
// `policy` with its hashes, leaving the `frozen` directives as written.
base::Result<AssetResponse> resolve_asset_request(const AssetStore& store, std::string_view policy,
                                                  std::span<const std::string> frozen,
                                                  std::string_view request_path);

std::string_view mime_type_for_key(std::string_view key);

}  // namespace app::context

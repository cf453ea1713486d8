/*
 * Answers requests for the front end's files from brotli-compressed embedded data. A request path
 * becomes an ordered list of keys, the store is asked for each until one decodes, and the key that
 * was found, not the path requested, fixes the MIME type and, for a page, the script hashes that
 * go into its policy. Decoded bytes are not cached, so each lookup pays for decompression again.
 */
#include "app/context/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/context/csp.h"
#include "base/log.h"
#include "base/utf8.h"

namespace app::context {
namespace {

constexpr std::string_view kLogTarget = "app::context::assets";
constexpr std::string_view kMainPageKey = "/index.html";

// Splits at "/" and rebuilds the key with a leading slash: "a/./b//../c" becomes "/a/c", because
// the empty and "." segments vanish and ".." removes "b". When nothing is left the key is "/".
std::string normalise_key(std::string_view relative) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= relative.size()) {
    // Without a further slash find returns npos, and min turns that into the end of the text, so
    // the last segment is handled like the others.
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view segment = relative.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string key;
  for (const auto segment : segments) {
    key += '/';
    key += segment;
  }
  return key.empty() ? std::string("/") : key;
}

}  // namespace

std::optional<Bytes> decompress_asset(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // The minimum of 64 keeps the buffer from starting empty, since doubling a size of zero would
  // never make room.
  Bytes out(std::max<std::size_t>(stream.size(), 64));
  std::size_t available_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t total = 0;
  std::optional<Bytes> result;
  while (true) {
    // The output pointer is worked out anew on each pass because the resize below may move the
    // buffer; total carries over how much is already written.
    std::size_t available_out = out.size() - total;
    std::uint8_t* next_out = out.data() + total;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    total = out.size() - available_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    if (r == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) {
      out.resize(total);
      result = std::move(out);
    }
    break;  // success with trailing bytes, truncated input, or a decoding error
  }
  // Every way out of the loop passes here, so the decoder state is released on success and failure
  // alike.
  BrotliDecoderDestroyInstance(state);
  return result;
}

std::optional<Bytes> AssetStore::lookup_asset(std::string_view key) const {
  const AssetEntry* entry = front_end_.assets.find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress_asset(entry->data);
}

// Hashes are joined without removing duplicates, and a page without an entry of its own gets the
// global ones alone.
std::vector<CspHashEntry> AssetStore::csp_hashes_for_page(std::string_view key) const {
  std::vector<CspHashEntry> hashes(front_end_.global_script_hashes.begin(), front_end_.global_script_hashes.end());
  if (const PageScriptHashesEntry* page = front_end_.page_script_hashes.find(key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

// For "/docs/" the decoded path is "docs" and the keys are "/docs", "/docs.html",
// "/docs/index.html" and "/index.html".
AssetCandidates asset_request_candidates(std::string_view request_path) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding comes before normalising, so an encoded ".." is resolved like a plain one and cannot
  // end up in a key.
  std::string decoded = base::utf8_lossy(percent_decode(path));
  if (decoded.empty()) {
    // Both "" and "/" arrive here empty and so ask for the main page with their first key.
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const std::string key = normalise_key(decoded);
  AssetCandidates c;
  c.keys = {key, key + ".html", key + "/index.html", std::string(kMainPageKey)};
  c.decoded_path = std::move(decoded);
  return c;
}

base::Result<AssetResponse> resolve_asset_request(const AssetStore& store, std::string_view policy,
                                                  std::span<const std::string> frozen,
                                                  std::string_view request_path) {
  const AssetCandidates candidates = asset_request_candidates(request_path);
  std::optional<Bytes> bytes;
  std::string found;
  // An entry that does not decompress counts as missing and the next key is tried. As the last key
  // is the main page, an unknown path is normally answered with that page, and the failure below
  // needs the main page to be unavailable too.
  for (std::size_t i = 0; i < candidates.keys.size(); ++i) {
    bytes = store.lookup_asset(candidates.keys[i]);
    if (bytes) {
      found = candidates.keys[i];
      break;
    }
    if (i + 1 < candidates.keys.size()) {
      base::log::debug(kLogTarget, fmt::format("asset {} not found; trying {}", candidates.decoded_path,
                                               candidates.keys[i + 1]));
    }
  }
  if (!bytes) {
    const std::string text = fmt::format("asset not found; path: {}", candidates.decoded_path);
    base::log::error(kLogTarget, text);
    return base::fail(text);
  }

  AssetResponse response;
  response.mime_type = std::string(mime_type_for_key(found));
  if (found.ends_with(".html")) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const std::string page = base::utf8_lossy(raw);
    response.body.assign(page.begin(), page.end());
    // The hashes must belong to the key that was served: when "/docs" falls back to "/index.html",
    // the hashes of "/index.html" are the ones that fit its scripts.
    const auto hashes = store.csp_hashes_for_page(found);
    response.content_security_policy = build_page_policy(policy, hashes, frozen);
  } else {
    response.body = std::move(*bytes);
  }
  // Moved last, since the MIME type, the page test and the hash lookup all read it.
  response.key = std::move(found);
  return response;
}

// Compares case-sensitively against the end of the key, so "/a.json" does not match ".js", while
// "/A.PNG" gets the general binary type.
std::string_view mime_type_for_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".md", "text/markdown"},
      {".map", "application/json"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (key.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

}  // namespace app::context

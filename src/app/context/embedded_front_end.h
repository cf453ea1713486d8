#pragma once
// The front end compiled into the executable: every file as one brotli stream
// under its "/"-rooted key, plus the content-security hashes of its scripts.
// All members view read-only static data; copying the record copies views.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/perfect_hash.h"

namespace app::context {

using base::Displacement;

struct AssetEntry {
  std::string_view key;   // "/index.html", "/assets/main.js", ...
  std::string_view data;  // one complete brotli stream (window bits 22)
};

enum class CspHashKind : std::uint8_t { Script, Style };

struct CspHashEntry {
  CspHashKind kind;
  std::string_view source;  // "'sha256-<base64>'"
};

struct PageScriptHashesEntry {
  std::string_view key;  // page key, "/index.html"
  std::span<const CspHashEntry> hashes;  // its inline scripts in document order
};

// Read-only perfect-hash map over entries that carry a `key`.
template <class Entry>
struct PerfectHashTable {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> slots;

  // One hash and at most one key comparison; never allocates.
  const Entry* find(std::string_view key) const {
    const auto slot = base::perfect_hash_slot(hash_key, displacements.data(), displacements.size(), slots.size(), key);
    if (!slot) return nullptr;
    const Entry& entry = slots[*slot];
    return entry.key == key ? &entry : nullptr;
  }
};

using AssetTable = PerfectHashTable<AssetEntry>;
using PageScriptHashes = PerfectHashTable<PageScriptHashesEntry>;

struct EmbeddedFrontEnd {
  AssetTable assets;
  std::span<const CspHashEntry> global_script_hashes;  // one per .js/.mjs file, sorted, unique
  PageScriptHashes page_script_hashes;                 // one entry per .html file
};

namespace generated {
// The table built from frontend/ at build time.
EmbeddedFrontEnd embedded_front_end();
}  // namespace generated

}  // namespace app::context

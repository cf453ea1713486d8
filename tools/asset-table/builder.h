#pragma once
// Turns a front-end build folder into the embedded asset table: brotli streams
// under "/"-rooted keys in a hash-and-displace perfect-hash layout, the global
// script hashes and the per-page inline-script hashes, written as C++ source.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/perfect_hash.h"
#include "base/result.h"

namespace asset_table {

inline constexpr int kWindowBits = 22;
inline constexpr int kDefaultQuality = 9;

struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<base::Displacement> displacements;
  std::vector<std::size_t> slot_keys;  // slot -> index into the keys given
};

// Fails on duplicate keys; deterministic for the same keys. The preferred
// hash key is tried first (tables built together can share one key).
base::Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys,
                                                   std::optional<std::uint64_t> preferred_key = std::nullopt);

// Bodies of the script elements without a "src" attribute, in document order,
// exactly as they stand between the opening and closing tags.
std::vector<std::string_view> inline_scripts(std::string_view html);

// "'sha256-<base64 of the SHA-256 digest>'".
std::string csp_sha256_source(std::string_view bytes);

// One complete brotli stream of the bytes.
base::Result<std::string> brotli_compress(std::string_view bytes, int quality, int window_bits = kWindowBits);

struct SourceFile {
  std::string key;    // "/" + path relative to the folder, "/"-separated
  std::string bytes;
};

// Every regular file below the folder, sorted by key.
base::Result<std::vector<SourceFile>> read_front_end_folder(const std::filesystem::path& folder);

struct PageHashes {
  std::string key;
  std::vector<std::string> hashes;
};

struct FrontEndModel {
  std::vector<std::string> keys;        // sorted
  std::vector<std::string> compressed;  // parallel to keys
  PerfectHashLayout asset_layout;
  std::vector<std::string> global_script_hashes;  // sorted, unique
  std::vector<PageHashes> pages;                  // sorted by key
  PerfectHashLayout page_layout;
};

base::Result<FrontEndModel> build_model(std::vector<SourceFile> files, int quality = kDefaultQuality);

// C++ source defining `function_name` ("ns::name") returning the table.
std::string write_cpp_source(const FrontEndModel& model, std::string_view function_name);

}  // namespace asset_table

#pragma once
// Hash-and-displace perfect hashing shared by the build-time table generator
// and the run-time lookups: keys fall into buckets of about five, and each
// bucket's displacement pair (d1, d2) sends its keys to distinct free slots.
// Hashing is a keyed multiply-fold hash under one 64-bit table key.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace base {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Keys per bucket the generator aims for.
inline constexpr std::size_t kKeysPerBucket = 5;

inline constexpr std::size_t bucket_count_for(std::size_t keys) {
  return (keys + kKeysPerBucket - 1) / kKeysPerBucket;
}

struct KeyHashes {
  std::uint32_t g;   // selects the bucket
  std::uint32_t f1;  // multiplied by d1
  std::uint32_t f2;  // added with d2
};

namespace detail {

inline constexpr std::uint64_t kMix1 = 0xa0761d6478bd642fULL;
inline constexpr std::uint64_t kMix2 = 0xe7037ed1a0b428dbULL;
inline constexpr std::uint64_t kMix3 = 0x8ebc6af09c88c6e3ULL;

// 64x64 -> 128-bit product folded to 64 bits.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// Fixed-size little-endian loads, so tables do not depend on the host.
inline std::uint64_t read64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint64_t read32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

}  // namespace detail

// Keyed multiply-fold hash over 16-byte blocks; the tail is read with
// overlapping fixed-size loads, never byte by byte.
inline KeyHashes hash_key_bytes(std::uint64_t hash_key, std::string_view key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t len = key.size();
  std::uint64_t h = detail::fold_multiply(hash_key ^ detail::kMix1, detail::kMix2 ^ len);
  std::uint64_t a = 0, b = 0;
  if (len <= 16) {
    if (len >= 4) {
      const std::size_t step = (len >> 3) << 2;
      a = (detail::read32(p) << 32) | detail::read32(p + step);
      b = (detail::read32(p + len - 4) << 32) | detail::read32(p + len - 4 - step);
    } else if (len > 0) {
      a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[len >> 1]} << 8) | p[len - 1];
    }
  } else {
    std::size_t left = len;
    for (; left > 16; left -= 16, p += 16) {
      h = detail::fold_multiply(detail::read64(p) ^ detail::kMix2, detail::read64(p + 8) ^ h);
    }
    a = detail::read64(p + left - 16);
    b = detail::read64(p + left - 8);
  }
  h = detail::fold_multiply(a ^ detail::kMix2, b ^ h);
  const std::uint64_t h1 = detail::fold_multiply(h ^ detail::kMix3, hash_key ^ detail::kMix1);
  const std::uint64_t h2 = detail::fold_multiply(h ^ detail::kMix1, hash_key ^ detail::kMix3);
  return {static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(h2)};
}

// Bucket of a key: g scaled into [0, buckets) without a division.
inline std::size_t bucket_of(const KeyHashes& h, std::size_t buckets) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(h.g) * buckets) >> 32);
}

// Slot of a key given its bucket's displacement, without a division: the
// 32-bit mix is scaled into [0, slots). d2 enters through a golden-ratio step
// so that neighbouring displacements land far apart.
inline std::uint32_t displaced_slot(const KeyHashes& h, Displacement d, std::uint32_t slots) {
  const std::uint32_t mixed = h.f2 + h.f1 * d.d1 + d.d2 * 0x9e3779b9u;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(mixed) * slots) >> 32);
}

// The one slot a key can live in, or nothing for an empty table.
inline std::optional<std::size_t> perfect_hash_slot(std::uint64_t hash_key, const Displacement* displacements,
                                                     std::size_t displacement_count, std::size_t slot_count,
                                                     std::string_view key) {
  if (slot_count == 0 || displacement_count == 0) return std::nullopt;
  const KeyHashes h = hash_key_bytes(hash_key, key);
  const Displacement d = displacements[bucket_of(h, displacement_count)];
  return displaced_slot(h, d, static_cast<std::uint32_t>(slot_count));
}

}  // namespace base

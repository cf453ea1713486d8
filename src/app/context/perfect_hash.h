#pragma once
// Hash-and-displace perfect hashing shared by the build-time table generator
// and the run-time lookups: keys fall into buckets of about five, and each
// bucket's displacement pair (d1, d2) sends its keys to distinct free slots.
// Hashing is SipHash-1-3 with a 128-bit result under one 64-bit table key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace app::context {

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

inline constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace detail

// SipHash-1-3, 128-bit output, keyed with (hash_key, ~hash_key).
inline KeyHashes hash_key_bytes(std::uint64_t hash_key, std::string_view key) {
  const std::uint64_t k0 = hash_key;
  const std::uint64_t k1 = ~hash_key;
  detail::SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
                     k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t len = key.size();
  const std::size_t whole = len & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(detail::load_le64(p + i));
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t i = 0; i < (len & 7); ++i) last |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
  s.absorb(last);
  s.v2 ^= 0xee;
  s.round(); s.round(); s.round();
  const std::uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  s.round(); s.round(); s.round();
  const std::uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1),
          static_cast<std::uint32_t>(h2)};
}

// Slot of a key given its bucket's displacement; arithmetic wraps at 32 bits.
inline std::uint32_t displaced_slot(const KeyHashes& h, Displacement d, std::uint32_t slots) {
  return (d.d2 + h.f1 * d.d1 + h.f2) % slots;
}

// The one slot a key can live in, or nothing for an empty table.
inline std::optional<std::size_t> perfect_hash_slot(std::uint64_t hash_key, const Displacement* displacements,
                                                     std::size_t displacement_count, std::size_t slot_count,
                                                     std::string_view key) {
  if (slot_count == 0 || displacement_count == 0) return std::nullopt;
  const KeyHashes h = hash_key_bytes(hash_key, key);
  const Displacement d = displacements[h.g % displacement_count];
  return displaced_slot(h, d, static_cast<std::uint32_t>(slot_count));
}

}  // namespace app::context

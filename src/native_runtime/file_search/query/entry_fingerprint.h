#pragma once
// The fingerprint of a query's result set: a SipHash-1-3 (both keys zero) of
// each matching entry's shown fields, folded by a sum and an xor of the
// hashes rotated left by 23, so it covers every match whatever the page and
// does not depend on the order the matches are met in.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "native_runtime/file_search/index/entry_cache.h"

namespace native_runtime::file_search {

// SipHash-1-3 fed in pieces, with no allocation.
class SipHash13 {
 public:
  SipHash13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);
  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  void write_u64_le(std::uint64_t value);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);
  void write_word(std::uint64_t word);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet in a block, little-endian
  unsigned tail_bytes_ = 0;
  std::uint64_t length_ = 0;
};

// id (8 bytes LE); name, parent and extension, each followed by 0xFF; size
// and modified, each 8 bytes LE 0 when absent or 1 then the value; one byte
// 1 when the entry was confirmed by a scan.
std::uint64_t entry_fingerprint_hash(const IndexEntry& entry);
std::uint64_t entry_fingerprint_hash(std::int64_t id, std::string_view name, std::string_view parent,
                                     std::string_view extension, const std::optional<std::uint64_t>& size,
                                     const std::optional<std::uint64_t>& modified, bool scanned);

class ResultFingerprint {
 public:
  void add(std::uint64_t hash) {
    sum_ += hash;
    mix_ ^= std::rotl(hash, 23);
  }
  // The fingerprint of both sets of entries (the sum and mix do not depend
  // on order).
  void merge(const ResultFingerprint& other);
  // Sum and mix in lower-case hex without leading zeros: "0:0" for nothing.
  std::string text() const;

 private:
  std::uint64_t sum_ = 0;
  std::uint64_t mix_ = 0;
};

}  // namespace native_runtime::file_search

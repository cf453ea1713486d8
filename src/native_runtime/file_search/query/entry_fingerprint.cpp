/*
 * Hashes the fields of each matching entry with a streaming SipHash-1-3 and folds the hashes into
 * one fingerprint for the result set. Input of any length is gathered into eight-byte
 * little-endian blocks; `tail_` holds the bytes still short of a block, and its unused high bytes
 * must stay zero because new bytes are OR-ed in. The order and framing of the fields are part of
 * the result, so changing either changes the fingerprints.
 */
#include "native_runtime/file_search/query/entry_fingerprint.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace native_runtime::file_search {
namespace {

// This byte cannot occur in UTF-8 text, so it marks where a field ends: name "ab" with parent "c"
// hashes other bytes than "a" with "bc".
constexpr std::uint8_t kFieldEnd = 0xFF;

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

void write_optional(SipHash13& hash, const std::optional<std::uint64_t>& value) {
  // The leading flag keeps an absent value apart from zero: absent writes the word 0, zero writes
  // 1 and then 0.
  hash.write_u64_le(value ? 1 : 0);
  if (value) hash.write_u64_le(*value);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(std::uint64_t block) {
  v3_ ^= block;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHash13::write_byte(std::uint8_t byte) {
  tail_ |= std::uint64_t{byte} << (8 * tail_bytes_);
  ++length_;
  if (++tail_bytes_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_bytes_ = 0;
  }
}

// Eight bytes at once whatever the tail holds: the word's low bytes complete
// the pending block and its high bytes become the new tail.
void SipHash13::write_word(std::uint64_t word) {
  length_ += 8;
  if (tail_bytes_ == 0) {
    compress(word);
    return;
  }
  // The tail holds 1 to 7 bytes here, so both shifts stay below 64; an empty tail would need a
  // shift by 64, which is undefined, hence the early return. With 3 bytes pending, the word's low
  // 5 complete the block and its high 3 become the new tail, so the count stays at 3.
  compress(tail_ | (word << (8 * tail_bytes_)));
  tail_ = word >> (64 - 8 * tail_bytes_);
}

namespace {

std::uint64_t byte_at(const char* p, std::size_t k) { return std::uint64_t{static_cast<std::uint8_t>(p[k])} << (8 * k); }

std::uint32_t load_u32(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  // Swapping on big-endian hosts gives the same hash on every platform.
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// The first `count` (below 8) bytes at `p` as a little-endian word, read
// with loads that stay inside them; the overlapping bytes of two loads are
// the same bytes.
std::uint64_t load_short(const char* p, std::size_t count) {
  // For 6 bytes the loads cover bytes 0 to 3 and 2 to 5; the second is shifted by 16 bits, so
  // bytes 2 and 3 land on themselves.
  if (count >= 4) return load_u32(p) | (std::uint64_t{load_u32(p + count - 4)} << (8 * (count - 4)));
  if (count == 0) return 0;
  // The three indices are 0, 0, 0 for one byte, 0, 1, 1 for two and 0, 1, 2 for three, so no byte
  // is missed and repeats are harmless under OR.
  return byte_at(p, 0) | byte_at(p, count / 2) | byte_at(p, count - 1);
}

}  // namespace

// Whole words, with the bytes left over joining the tail at once rather than
// one by one.
void SipHash13::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  length_ += left;
  if (tail_bytes_ != 0) {
    const std::size_t take = std::min<std::size_t>(8 - tail_bytes_, left);
    tail_ |= load_short(p, take) << (8 * tail_bytes_);
    tail_bytes_ += static_cast<unsigned>(take);
    p += take;
    left -= take;
    // The input ran out before the block was full; the bytes wait in the tail for the next write.
    if (tail_bytes_ < 8) return;
    compress(tail_);
    tail_ = 0;
    tail_bytes_ = 0;
  }
  for (; left >= 8; p += 8, left -= 8) compress(load_word(p));
  // Between 0 and 7 bytes are left. With none, the load returns 0 without touching the pointer,
  // which also covers an empty view.
  tail_ = load_short(p, left);
  tail_bytes_ = static_cast<unsigned>(left);
}

void SipHash13::write_u64_le(std::uint64_t value) { write_word(value); }

std::uint64_t SipHash13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail fills at most seven bytes, leaving the top one for the length modulo 256: 300 bytes
  // put 44 there.
  const std::uint64_t last = (length_ << 56) | tail_;
  // Works on copies of the state, so the hash can still be fed afterwards. One round takes in the
  // last block and three more finish.
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t entry_fingerprint_hash(std::int64_t id, std::string_view name, std::string_view parent,
                                     std::string_view extension, const std::optional<std::uint64_t>& size,
                                     const std::optional<std::uint64_t>& modified, bool scanned) {
  SipHash13 hash;
  hash.write_u64_le(static_cast<std::uint64_t>(id));
  hash.write(name);
  hash.write_byte(kFieldEnd);
  hash.write(parent);
  hash.write_byte(kFieldEnd);
  hash.write(extension);
  hash.write_byte(kFieldEnd);
  write_optional(hash, size);
  write_optional(hash, modified);
  hash.write_byte(scanned ? 1 : 0);
  return hash.finish();
}

std::uint64_t entry_fingerprint_hash(const IndexEntry& entry) {
  // The parent is dereferenced unchecked, so the entry must have one.
  return entry_fingerprint_hash(entry.id, entry.name, *entry.parent, entry.extension, entry.size, entry.modified,
                                entry.scanned);
}

// Folding parts separately and merging them equals one pass over all entries. The same hash met
// twice cancels out in the mix but still counts in the sum, which wraps at 64 bits.
void ResultFingerprint::merge(const ResultFingerprint& other) {
  sum_ += other.sum_;
  mix_ ^= other.mix_;
}

std::string ResultFingerprint::text() const { return fmt::format("{:x}:{:x}", sum_, mix_); }

}  // namespace native_runtime::file_search

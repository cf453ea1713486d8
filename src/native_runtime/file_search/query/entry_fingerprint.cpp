#include "native_runtime/file_search/query/entry_fingerprint.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace native_runtime::file_search {
namespace {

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
  compress(tail_ | (word << (8 * tail_bytes_)));
  tail_ = word >> (64 - 8 * tail_bytes_);
}

void SipHash13::write(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    write_word(word);
  }
  while (i < bytes.size()) write_byte(static_cast<std::uint8_t>(bytes[i++]));
}

void SipHash13::write_u64_le(std::uint64_t value) { write_word(value); }

std::uint64_t SipHash13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t last = (length_ << 56) | tail_;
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
  return entry_fingerprint_hash(entry.id, entry.name, *entry.parent, entry.extension, entry.size, entry.modified,
                                entry.scanned);
}

void ResultFingerprint::add(std::uint64_t hash) {
  sum_ += hash;
  mix_ ^= std::rotl(hash, 23);
}

void ResultFingerprint::merge(const ResultFingerprint& other) {
  sum_ += other.sum_;
  mix_ ^= other.mix_;
}

std::string ResultFingerprint::text() const { return fmt::format("{:x}:{:x}", sum_, mix_); }

}  // namespace native_runtime::file_search

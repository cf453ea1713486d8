/*
 * Assembles NTFS file records byte by byte. RecordBuilder turns each attribute into a finished
 * block as it is added; bytes() then copies the blocks in call order behind the header, closes
 * them with an end marker and applies the update sequence last. bytes() is const and starts from a
 * zeroed buffer, so one builder can be read out repeatedly.
 */
#pragma once
// Synthetic file records in their on-disk form (update sequence applied), for
// tests that need a record the image tools cannot make.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ntfs_test {

using Bytes = std::vector<uint8_t>;

// The put helpers copy in host byte order, which equals the disk order on little-endian machines.
// memcpy accepts an unaligned offset; the offset plus the width must lie inside b.
inline void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void put64(Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// A $FILE_NAME value.
inline Bytes file_name_value(uint64_t parent, const std::u16string& name, uint8_t name_space = 1) {
  Bytes v(66 + 2 * name.size(), 0);
  put64(v, 0, parent);
  // Counts UTF-16 units, not bytes, and one byte holds at most 255.
  v[64] = static_cast<uint8_t>(name.size());
  v[65] = name_space;
  std::memcpy(v.data() + 66, name.data(), 2 * name.size());
  return v;
}

// A $STANDARD_INFORMATION value.
inline Bytes standard_information_value(uint64_t created, uint64_t modified, uint32_t attributes) {
  Bytes v(72, 0);
  put64(v, 0, created);
  put64(v, 8, modified);
  put32(v, 32, attributes);
  return v;
}

class RecordBuilder {
 public:
  explicit RecordBuilder(size_t size = 1024) : size_(size) {}
  RecordBuilder& flags(uint16_t f) { flags_ = f; return *this; }
  RecordBuilder& base(uint64_t b) { base_ = b; return *this; }
  RecordBuilder& resident(uint32_t type, const Bytes& value, const std::u16string& name = u"") {
    // For the name u"stream" the name ends at 24 + 12 = 36, so the value starts at 40; a 10-byte
    // value then makes a 56-byte attribute.
    const size_t name_at = 24, value_at = align(name_at + 2 * name.size());
    Bytes a(align(value_at + value.size()), 0);
    header(a, type, false, name, name_at);
    put32(a, 16, static_cast<uint32_t>(value.size()));
    put16(a, 20, static_cast<uint16_t>(value_at));
    if (!value.empty()) std::memcpy(a.data() + value_at, value.data(), value.size());
    attributes_.push_back(a);
    return *this;
  }
  RecordBuilder& non_resident(uint32_t type, uint64_t first_vcn, uint64_t last_vcn, const Bytes& pairs,
                              uint64_t data_size, const std::u16string& name = u"") {
    const size_t name_at = 64, pairs_at = align(name_at + 2 * name.size());
    Bytes a(align(pairs_at + pairs.size()), 0);
    header(a, type, true, name, name_at);
    put64(a, 16, first_vcn);
    put64(a, 24, last_vcn);
    put16(a, 32, static_cast<uint16_t>(pairs_at));
    // Allocated, real and initialised size all get data_size, so a reader sees the same number in
    // each.
    put64(a, 40, data_size);
    put64(a, 48, data_size);
    put64(a, 56, data_size);
    if (!pairs.empty()) std::memcpy(a.data() + pairs_at, pairs.data(), pairs.size());
    attributes_.push_back(a);
    return *this;
  }
  // Raw attribute bytes, as given.
  RecordBuilder& raw(const Bytes& attribute) { attributes_.push_back(attribute); return *this; }

  // The record as stored: each stride's last word replaced by the check word.
  Bytes bytes() const {
    Bytes r(size_, 0);
    std::memcpy(r.data(), "FILE", 4);
    const size_t count = size_ / 512 + 1, usa = 48;
    put16(r, 4, static_cast<uint16_t>(usa));
    put16(r, 6, static_cast<uint16_t>(count));
    put16(r, 16, 1);  // sequence number
    // With 1024 bytes count is 3, the check word plus one saved word for each of two strides, so
    // the first attribute starts at align(48 + 6) = 56.
    size_t at = align(usa + 2 * count);
    put16(r, 20, static_cast<uint16_t>(at));
    put16(r, 22, flags_);
    put64(r, 32, base_);
    for (const Bytes& a : attributes_) {
      std::memcpy(r.data() + at, a.data(), a.size());
      at += a.size();
    }
    put32(r, at, 0xFFFFFFFF);
    // The marker takes four bytes and four more keep the 8-byte step; both count as bytes in use.
    at += 8;
    put32(r, 24, static_cast<uint32_t>(at));
    put32(r, 28, static_cast<uint32_t>(size_));
    const uint16_t check = 0x0007;
    put16(r, usa, check);
    // Must follow all other writes, since a stride can end inside an attribute. The word there is
    // saved to the array before the check word replaces it.
    for (size_t k = 1; k < count; ++k) {
      std::memcpy(r.data() + usa + 2 * k, r.data() + k * 512 - 2, 2);
      put16(r, k * 512 - 2, check);
    }
    return r;
  }

 private:
  static size_t align(size_t n) { return (n + 7) / 8 * 8; }
  static void header(Bytes& a, uint32_t type, bool non_resident, const std::u16string& name, size_t name_at) {
    put32(a, 0, type);
    // Stored as the attribute length, so a must already have its final padded size.
    put32(a, 4, static_cast<uint32_t>(a.size()));
    a[8] = non_resident ? 1 : 0;
    a[9] = static_cast<uint8_t>(name.size());
    put16(a, 10, static_cast<uint16_t>(name_at));
    std::memcpy(a.data() + name_at, name.data(), 2 * name.size());
  }

  size_t size_;
  uint16_t flags_ = 1;
  uint64_t base_ = 0;
  std::vector<Bytes> attributes_;
};

}  // namespace ntfs_test

#pragma once
// Changes to a ZIP file's bytes that no archiver makes on purpose: flag bits,
// declared sizes, raw name bytes, trailing bytes. The archive is found by its
// end record and central directory; each entry's local header is where its
// central header says.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_text.h"

namespace office_test {

class ZipPatch {
 public:
  explicit ZipPatch(std::filesystem::path path) : path_(std::move(path)), bytes_(test_support::read_text(path_)) {
    const std::size_t end = bytes_.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error("no end record in " + path_.string());
    end_ = end;
    std::size_t at = u32(end + 16);
    for (std::uint32_t i = 0; i < u16(end + 10); ++i) {
      central_.push_back(at);
      at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
  }
  ~ZipPatch() { test_support::write_text(path_, bytes_); }

  // General-purpose flags, in both headers.
  void set_flags(std::size_t entry, std::uint16_t flags) {
    put16(central_[entry] + 8, flags);
    put16(local(entry) + 6, flags);
  }
  // The declared uncompressed size, in both headers.
  void set_declared_size(std::size_t entry, std::uint32_t size) {
    put32(central_[entry] + 24, size);
    put32(local(entry) + 22, size);
  }
  // The name's bytes (of the same length), in both headers.
  void set_name(std::size_t entry, std::string_view name) {
    ASSERT_EQ(name.size(), u16(central_[entry] + 28));
    bytes_.replace(central_[entry] + 46, name.size(), name);
    bytes_.replace(local(entry) + 30, name.size(), name);
  }
  // One byte of the file, by offset.
  void flip_byte(std::size_t at) { bytes_[at] = static_cast<char>(bytes_[at] ^ 0x01); }
  // Where an entry's data begins.
  std::size_t data_offset(std::size_t entry) const {
    const std::size_t at = local(entry);
    return at + 30 + u16(at + 26) + u16(at + 28);
  }
  void append(std::string_view tail) { bytes_ += tail; }

 private:
  std::uint32_t u16(std::size_t at) const {
    return static_cast<unsigned char>(bytes_[at]) | static_cast<unsigned char>(bytes_[at + 1]) << 8;
  }
  std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
  std::size_t local(std::size_t entry) const { return u32(central_[entry] + 42); }
  void put16(std::size_t at, std::uint32_t value) {
    bytes_[at] = static_cast<char>(value & 0xFF);
    bytes_[at + 1] = static_cast<char>(value >> 8 & 0xFF);
  }
  void put32(std::size_t at, std::uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
  }

  std::filesystem::path path_;
  std::string bytes_;
  std::size_t end_ = 0;
  std::vector<std::size_t> central_;
};

}  // namespace office_test

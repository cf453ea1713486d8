#pragma once
// NTFS images for the reader's tests: made with mkntfs, changed with the
// fixture builder and ntfscp, and read back by an independent parser.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/ntfs.h"

namespace ntfs_test {

// A folder of this test process, removed at exit.
const std::filesystem::path& scratch_dir();

// Runs a program (no shell) and gives its standard output; a failure to
// start or a nonzero exit fails the test.
std::string run(const std::string& program, const std::vector<std::string>& args, std::string_view input = {});

// A new image of `size` bytes made by mkntfs with the extra arguments.
std::filesystem::path make_image(const std::string& name, const std::vector<std::string>& mkntfs_args = {},
                                 const std::string& size = "64M");

// Applies fixture builder commands (one a line, tab-separated fields); its output.
std::string build(const std::filesystem::path& image, const std::string& commands);

// The record and sequence numbers the builder reports for a path.
struct Reference {
  uint64_t record = 0;
  uint16_t sequence = 0;
  uint64_t value() const { return record | uint64_t{sequence} << 48; }
};
Reference reference_of(const std::filesystem::path& image, const std::string& path);

// One name of a file: the record holding the file (its base record), the
// parent's file reference and the name in UTF-8.
struct NameTriple {
  uint64_t record = 0;
  uint64_t parent = 0;
  std::string name;
  auto operator<=>(const NameTriple&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NameTriple& t);

// The non-DOS names of every allocated file (or of one record), as
// fsntfsinfo -E shows them, sorted.
std::vector<NameTriple> oracle_names(const std::filesystem::path& image, const std::string& entry = "all");

// One callback of ntfs_enumerate_mft.
struct MftCall {
  uint32_t record = 0;
  uint32_t base_record = 0;
  uint64_t parent = 0;
  std::u16string name;
  bool has_name = false;
  bool directory = false;
  bool has_size = false;
  uint64_t size = 0;
  bool attribute_list = false;
};
struct Enumeration {
  int result = 0;
  std::vector<MftCall> calls;
  int cancel_questions = 0;
};
Enumeration enumerate(const std::filesystem::path& image);

std::string utf8(std::u16string_view units);

// The image's bytes [offset, offset + length), and a patch of them.
std::vector<uint8_t> read_bytes(const std::filesystem::path& image, uint64_t offset, size_t length);
void write_bytes(const std::filesystem::path& image, uint64_t offset, const std::vector<uint8_t>& bytes);

}  // namespace ntfs_test

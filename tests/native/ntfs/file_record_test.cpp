/*
 * Reads single file records from an NTFS image built once for the whole suite and compares them
 * with an independent parser. The read helper passes a callback that copies the record and its
 * names into Seen, and the tests then inspect that copy. Other tests check the result codes for
 * stale references, free records and bad arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ntfs/ntfs.h"
#include "ntfs_image.h"

using namespace ntfs_test;

namespace {

struct Seen {
  bool called = false;
  ntfs_file_record record{};
  std::vector<NameTriple> names;
};

int read(const std::filesystem::path& image, uint64_t reference, Seen& seen) {
  // Cleared on each call, so called stays false when the callback does not run.
  seen = Seen{};
  return ntfs_read_file_record(image.c_str(), reference, &seen, [](void* context, const ntfs_file_record* r) {
    auto& s = *static_cast<Seen*>(context);
    s.called = true;
    s.record = *r;
    // The names are copied out below, so the copy drops the pointer and nothing can follow it
    // after the callback.
    s.record.names = nullptr;
    for (size_t i = 0; i < r->name_count; ++i)
      s.names.push_back({0, r->names[i].parent,
                         utf8({reinterpret_cast<const char16_t*>(r->names[i].name), r->names[i].name_length})});
  });
}

class FileRecord : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = make_image("file-record.img");
    std::string c = "mkdir\t/docs\nmkdir\t/docs/子目录\nfile\t/docs/a.txt\t10\nlink\t/docs/a.txt\t/docs/子目录/b.txt\n";
    c += "file\t/docs/cloud\t0\nreparse\t/docs/cloud\t9000001a\t0102030405060708\n";
    c += "file\t/many\t1\n";
    // With its original name /many has 121 names, far more than a single 1024-byte file record can
    // hold.
    for (int i = 0; i < 120; ++i) c += "link\t/many\t/docs/m" + std::to_string(i) + "\n";
    build(image_, c);
  }
  static std::filesystem::path image_;
};
std::filesystem::path FileRecord::image_;

TEST_F(FileRecord, NamesAndParentsMatchTheIndependentParser) {
  for (const char* path : {"/docs/a.txt", "/docs", "/docs/子目录", "/many"}) {
    const Reference ref = reference_of(image_, path);
    Seen seen;
    ASSERT_EQ(read(image_, ref.value(), seen), 0) << path;
    ASSERT_TRUE(seen.called);
    auto expected = oracle_names(image_, std::to_string(ref.record));
    // The helper above stores 0 as the record number, so the expected triples must carry 0 as
    // well.
    for (NameTriple& t : expected) t.record = 0;
    std::sort(seen.names.begin(), seen.names.end());
    EXPECT_EQ(seen.names, expected) << path;
    EXPECT_EQ(seen.record.in_use, 1);
    // Of the four paths, only a.txt contains a dot and /many is the other plain file, so the
    // remaining two must be directories.
    EXPECT_EQ(seen.record.directory != 0, std::string(path).find('.') == std::string::npos &&
                                              std::string(path) != "/many")
        << path;
    EXPECT_EQ(seen.record.reparse_tag, 0u) << path;
  }
}

TEST_F(FileRecord, ReparseTagAndAttributes) {
  const Reference ref = reference_of(image_, "/docs/cloud");
  Seen seen;
  ASSERT_EQ(read(image_, ref.value(), seen), 0);
  EXPECT_EQ(seen.record.reparse_tag, 0x9000001Au);
  // 0x400 is the reparse point attribute.
  EXPECT_NE(seen.record.attributes & 0x400u, 0u);
}

TEST_F(FileRecord, AnotherSequenceOrAFreeRecordIsNotTheFile) {
  const Reference ref = reference_of(image_, "/docs/a.txt");
  Seen seen;
  // The upper 16 bits hold the sequence number. Adding 1 there keeps the record number but names
  // another use of it, which gives 2, not found.
  EXPECT_EQ(read(image_, ref.value() + (1ull << 48), seen), 2);
  EXPECT_FALSE(seen.called);
  EXPECT_EQ(read(image_, 4000, seen), 2) << "beyond the table";
  EXPECT_EQ(read(image_, 200 | 1ull << 48, seen), 2) << "a free record";
  EXPECT_EQ(read(scratch_dir() / "missing.img", ref.value(), seen), -2);
  EXPECT_EQ(ntfs_read_file_record(image_.c_str(), ref.value(), nullptr, nullptr), -1);
  EXPECT_EQ(ntfs_read_file_record(nullptr, ref.value(), nullptr, [](void*, const ntfs_file_record*) {}), -1);
}

}  // namespace

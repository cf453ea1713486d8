/*
 * Tests the steps that decide which parts of the MFT get read: finding the table's own bitmap,
 * turning it into ranges to skip, and planning reads around those ranges. No disk is involved.
 * Record 0 is built in memory, and FakeVolume stands in for the volume by supplying other records
 * and run contents through two callbacks. The note returned with the bitmap is checked as closely
 * as the bytes, since it tells which path was taken or why there is no bitmap.
 */
#include "ntfs/mft_bitmap.h"

#include <gtest/gtest.h>

#include <map>

#include "record_builder.h"

using namespace native::ntfs;
using namespace ntfs_test;

namespace {

constexpr uint64_t MiB = 1048576;

// One attribute-list entry naming an attribute of `record`.
Bytes list_entry(uint32_t type, uint64_t first_vcn, uint64_t record) {
  Bytes e(32, 0);
  put32(e, 0, type);
  // The entry gives its own length, 32, which is how a walk over concatenated entries finds the
  // next one.
  put16(e, 4, 32);
  put64(e, 8, first_vcn);
  // A file reference keeps the record number in the low 48 bits and the sequence number, here 1,
  // in the top 16.
  put64(e, 16, record | (1ull << 48));
  return e;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Records by number and run data from a map of disk offsets.
struct FakeVolume {
  std::map<uint64_t, Bytes> records;  // fixed up
  std::map<uint64_t, uint8_t> fill;   // disk offset -> byte every run at that offset reads as
  BitmapAccess access() {
    return {[this](uint64_t n) -> std::optional<Bytes> {
              auto it = records.find(n);
              if (it == records.end()) return std::nullopt;
              return it->second;
            },
            [this](const std::vector<Extent>& runs, uint64_t size) -> std::optional<Bytes> {
              Bytes out;
              for (const Extent& r : runs) {
                // Only the exact start of a run is looked up, so a run decoded to a wrong offset
                // fails the read instead of yielding plausible bytes.
                auto it = fill.find(r.offset);
                if (it == fill.end()) return std::nullopt;
                out.insert(out.end(), r.length, it->second);
              }
              // Runs cover whole clusters while `size` may end inside one: a 100-byte bitmap in
              // one 4096-byte cluster is cut to 100, but runs shorter than `size` are a failure.
              if (out.size() < size) return std::nullopt;
              out.resize(size);
              return out;
            }};
  }
};

Bytes fixed(Bytes record) {
  // Fixups are applied in place to the by-value copy, because read_mft_bitmap is handed records
  // that are already fixed up.
  EXPECT_TRUE(apply_fixups(record.data(), record.size()));
  return record;
}

TEST(ReadMftBitmap, ResidentInRecordZero) {
  FakeVolume volume;
  Bytes record0 = fixed(RecordBuilder().resident(attribute_bitmap, Bytes{0xFF, 0x00}).bytes());
  MftBitmap bitmap = read_mft_bitmap(record0, 1024, 4096, volume.access());
  EXPECT_EQ(bitmap.note, "in record 0");
  EXPECT_EQ(bitmap.bytes, (Bytes{0xFF, 0x00}));
}

TEST(ReadMftBitmap, NonResidentInRecordZero) {
  FakeVolume volume;
  volume.fill[0x20 * 4096] = 0xAB;
  // In the run list, 0x11 announces one length byte and one offset byte, so this is 1 cluster at
  // cluster 0x20, and 0x00 ends the list. That is disk offset 0x20 * 4096, the key filled above.
  Bytes record0 = fixed(RecordBuilder().non_resident(attribute_bitmap, 0, 0, {0x11, 0x01, 0x20, 0x00}, 100).bytes());
  MftBitmap bitmap = read_mft_bitmap(record0, 1024, 4096, volume.access());
  EXPECT_EQ(bitmap.note, "in 1 part, first in record 0, 1 runs");
  EXPECT_EQ(bitmap.bytes, Bytes(100, 0xAB));
}

TEST(ReadMftBitmap, PartsFromTheAttributeList) {
  struct Case {
    const char* what;
    Bytes list;
    uint64_t second_vcn;  // of the part in record 17
    bool record17;
    std::string note;
    // Zero marks the cases that must end without a bitmap.
    size_t size;
  };
  // The part at VCN 2 is listed before the one at VCN 0, yet record 0 must still be reported as
  // first, so the result may not depend on list order.
  const Bytes two_parts = concat({list_entry(attribute_bitmap, 2, 17), list_entry(attribute_bitmap, 0, 0)});
  const std::vector<Case> cases = {
      {"two parts", two_parts, 2, true, "in 2 parts, first in record 0, 2 runs", 3 * 4096},
      {"a VCN gap", concat({list_entry(attribute_bitmap, 5, 17), list_entry(attribute_bitmap, 0, 0)}), 5, true,
       "a part is missing before VCN 5", 0},
      {"a part not where the list says", two_parts, 5, true, "the part at VCN 2 is not in record 17", 0},
      {"unreadable record", two_parts, 2, false, "record 17 could not be read", 0},
      {"no bitmap entries", list_entry(attribute_data, 0, 0), 2, true, "not in the attribute list", 0},
      {"empty list", {}, 2, true, "the attribute list could not be read", 0},
      {"short entry ends the walk", Bytes(25, 0), 2, true, "not in the attribute list", 0},
  };
  for (const Case& c : cases) {
    FakeVolume volume;
    volume.fill[0x20 * 4096] = 0x01;
    // In the good case two clusters come from 0x20 and one from 0x40, which makes the 3 * 4096
    // bytes. That size is stated only by the part at VCN 0; the part in record 17 is built with 0.
    volume.fill[0x40 * 4096] = 0x02;
    // VCNs 0-1 in record 0, then the part in record 17.
    Bytes record0 = fixed(RecordBuilder()
                              .resident(attribute_attribute_list, c.list)
                              .non_resident(attribute_bitmap, 0, 1, {0x11, 0x02, 0x20, 0x00}, 3 * 4096)
                              .bytes());
    if (c.record17)
      volume.records[17] = fixed(RecordBuilder()
                                     .base(0)
                                     .non_resident(attribute_bitmap, c.second_vcn, c.second_vcn,
                                                   {0x11, 0x01, 0x40, 0x00}, 0)
                                     .bytes());
    MftBitmap bitmap = read_mft_bitmap(record0, 1024, 4096, volume.access());
    EXPECT_EQ(bitmap.note, c.note) << c.what;
    EXPECT_EQ(bitmap.bytes.size(), c.size) << c.what;
    if (c.size == 0) {
      // Without a bitmap nothing is skipped: the whole table is read.
      EXPECT_TRUE(compute_skip_ranges(bitmap.bytes, 64 * MiB, 4096, 1024).empty()) << c.what;
    }
  }
}

TEST(ComputeSkipRanges, BlocksOfUnusedRecords) {
  struct Case {
    const char* what;
    size_t bitmap_bytes;
    std::vector<size_t> set;  // bitmap bytes with a record in use
    uint64_t valid_data_length;
    uint64_t cluster;
    std::vector<Extent> skips;
  };
  // 1024-byte records: one 1 MiB block is 128 bitmap bytes.
  const std::vector<Case> cases = {
      {"all unused", 512, {}, 4 * MiB, 4096, {{0, 4 * MiB}}},
      {"a single record in use keeps its block", 512, {200}, 4 * MiB, 4096, {{0, MiB}, {2 * MiB, 2 * MiB}}},
      {"missing bitmap bytes for the last block", 400, {}, 4 * MiB, 4096, {{0, 3 * MiB}}},
      {"2 MiB clusters give 2 MiB blocks", 512, {300}, 4 * MiB, 2 * MiB, {{0, 2 * MiB}}},
      {"empty bitmap", 0, {}, 4 * MiB, 4096, {}},
  };
  for (const Case& c : cases) {
    Bytes bitmap(c.bitmap_bytes, 0);
    // One set bit out of the eight is enough to keep the block.
    for (size_t i : c.set) bitmap[i] = 0x10;
    EXPECT_EQ(compute_skip_ranges(bitmap, c.valid_data_length, c.cluster, 1024), c.skips) << c.what;
  }
}

TEST(BuildReadPlan, ChunksAcrossExtentsAroundSkips) {
  // Table: 3 MiB at disk 100 MiB, then 6 MiB at disk 10 MiB; 8.5 MiB of records.
  const std::vector<Extent> extents{{100 * MiB, 3 * MiB}, {10 * MiB, 6 * MiB}};
  // Skips are offsets in the table, not on disk. The second one covers table 4 to 5 MiB, which is
  // disk 11 to 12 MiB because the second extent starts at table 3 MiB, so the last read begins at
  // disk 12 MiB.
  const std::vector<Extent> skips{{MiB, MiB}, {4 * MiB, MiB}};
  const auto plan = build_read_plan(extents, skips, 8 * MiB + MiB / 2, 4096, 4 * MiB);
  EXPECT_EQ(plan, (std::vector<PlannedRead>{{100 * MiB, MiB, 0},
                                            {102 * MiB, MiB, 2 * MiB},
                                            {10 * MiB, MiB, 3 * MiB},
                                            {12 * MiB, 3 * MiB + MiB / 2, 5 * MiB}}));
}

TEST(BuildReadPlan, LimitIsRoundedUpToACluster) {
  // 5120 bytes end inside the second cluster, so 8192 are read, although the extent has 64
  // clusters to offer.
  const auto plan = build_read_plan({{0, 64 * 4096}}, {}, 4096 + 1024, 4096, 4 * MiB);
  EXPECT_EQ(plan, (std::vector<PlannedRead>{{0, 2 * 4096, 0}}));
}

}  // namespace

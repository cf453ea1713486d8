/*
 * Runs the MFT reader and the enumeration against real NTFS images and checks what comes out. Each
 * test makes an image, fills it through the fixture builder, and then either enumerates it through
 * the public function or opens an MftReader to look at extents, skips and batches. Names are
 * compared with those an independent parser finds in the same image. Other tests wrap the device
 * to see which disk ranges are touched, or damage the image to see how failures are reported.
 * Results seen here are 0 for a complete run, 1 for a stopped one, and negative values for errors.
 */
#include "ntfs/mft_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "ntfs/enumerate.h"
#include "ntfs/volume_device.h"
#include "ntfs/volume_layout.h"
#include "ntfs_image.h"

using native::ntfs::MftReader;
using namespace ntfs_test;

namespace {

const std::string surrogate_name = "x\xF0\x9F\x98\x80y.txt";  // U+1F600 needs a surrogate pair

std::string tree_commands() {
  std::string c;
  c += "mkdir\t/docs\nmkdir\t/docs/中文目录\nfile\t/docs/中文目录/报告.txt\t5000\n";
  c += "file\t/docs/" + surrogate_name + "\t10\n";
  c += "file\t/Long Name File.txt\t10\ndosname\t/Long Name File.txt\tLONGNA~1.TXT\n";
  c += "mkdir\t/links\nfile\t/links/target.bin\t100\n";
  // 299 links and the original name make 300 names, too many for one 1024-byte record, so the
  // names spill into extension records.
  for (int i = 1; i < 300; ++i) c += "link\t/links/target.bin\t/links/l" + std::to_string(i) + "\n";
  c += "mkdir\t/bulk\nfiles\t/bulk\tf\t200\n";
  // After these the old name f7 and the deleted f8 must not show up; a reader that ignored the
  // in-use state or reported stale names would differ from the oracle.
  c += "rename\t/bulk/f7\t/docs/renamed\ndelete\t/bulk/f8\n";
  return c;
}

std::vector<NameTriple> triples_of(const Enumeration& e) {
  std::vector<NameTriple> triples;
  // An extension record carries the base record's number and a base record carries 0, so each name
  // is filed under the record of the file it belongs to.
  for (const MftCall& call : e.calls)
    if (call.has_name)
      triples.push_back({call.base_record ? call.base_record : call.record, call.parent, utf8(call.name)});
  std::sort(triples.begin(), triples.end());
  return triples;
}

struct Layout {
  const char* name;
  std::vector<std::string> mkntfs_args;
  // Extra builder commands; the test also takes a non-empty value to mean that a record must be
  // split between two extents.
  std::string more_commands;
};

class MftImage : public testing::TestWithParam<Layout> {};

TEST_P(MftImage, NamesMatchTheIndependentParser) {
  const auto image = make_image(std::string(GetParam().name) + ".img", GetParam().mkntfs_args);
  build(image, tree_commands() + GetParam().more_commands);
  // References are asked from the builder after all changes to the tree, since record numbers are
  // known only once the files exist.
  const Reference links = reference_of(image, "/links/target.bin");
  const Reference surrogate = reference_of(image, "/docs/" + surrogate_name);

  const Enumeration e = enumerate(image);
  ASSERT_EQ(e.result, 0);

  auto expected = oracle_names(image);
  // The oracle prints characters above U+FFFF wrongly; that one name is
  // checked against what the builder wrote.
  for (NameTriple& t : expected)
    if (t.record == surrogate.record) t.name = surrogate_name;
  // Records below 16 other than the root are never reported.
  std::erase_if(expected, [](const NameTriple& t) { return t.record < 16 && t.record != 5; });
  std::sort(expected.begin(), expected.end());
  const auto actual = triples_of(e);
  // Taking the difference both ways, on sorted lists, makes a failure print just the names that
  // were lost or invented rather than two full listings.
  std::vector<NameTriple> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_THAT(missing, testing::IsEmpty());
  EXPECT_THAT(extra, testing::IsEmpty());
  EXPECT_EQ(actual.size(), expected.size());

  std::set<uint32_t> records;
  size_t link_names = 0;
  bool extension_with_links = false;
  for (const MftCall& call : e.calls) {
    records.insert(call.record);
    if (call.has_name && utf8(call.name) == "LONGNA~1.TXT") ADD_FAILURE() << "a DOS-namespace name was reported";
    // The 300 names are counted over the base record and its extensions together; the check on
    // `base_record` below then proves that at least one of them came from an extension.
    const uint32_t key = call.base_record ? call.base_record : call.record;
    if (key == links.record && call.has_name) ++link_names;
    if (call.base_record == links.record && call.has_name) extension_with_links = true;
  }
  EXPECT_TRUE(records.count(5));
  for (uint32_t r = 0; r < 16; ++r)
    if (r != 5) {
      EXPECT_FALSE(records.count(r)) << r;
    }
  EXPECT_EQ(link_names, 300u);

  MftReader reader(image.string(), {});
  ASSERT_TRUE(reader.is_open()) << reader.error_text();
  // The running sum is the table offset where each extent ends. With 75 clusters of 512 bytes the
  // first ends at 38400, and 38400 % 1024 is 512, so a record straddles it. An end at or past the
  // valid data length does not count, because no record in use crosses it.
  uint64_t boundary = 0;
  bool split = false;
  for (const auto& extent : reader.extents()) {
    boundary += extent.length;
    split = split || (boundary % reader.record_size() != 0 && boundary < reader.valid_data_length());
  }
  EXPECT_EQ(split, !GetParam().more_commands.empty());
  EXPECT_TRUE(extension_with_links) << "the links' extension records should carry base " << links.record;
}

INSTANTIATE_TEST_SUITE_P(Layouts, MftImage,
                         testing::Values(Layout{"default", {}}, Layout{"sectors4096", {"-s", "4096"}},
                                         // 37.5 records in the first extent: one record
                                         // is split between two extents.
                                         Layout{"clusters512", {"-c", "512"}, "split-mft\t75\n"},
                                         Layout{"clusters65536", {"-c", "65536"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Records every read that reaches the volume.
class CountingDevice : public MftReader::Device {
 public:
  explicit CountingDevice(std::unique_ptr<MftReader::Device> inner) : inner_(std::move(inner)) {}
  bool start_read(size_t slot, uint64_t disk_offset, void* buffer, size_t length) override {
    // The lock also covers the inner call, so the order of the log is the order in which reads
    // were started.
    std::lock_guard guard(lock_);
    // The read is logged before it is passed on, so one that fails to start is listed too.
    reads_.push_back({disk_offset, length});
    return inner_->start_read(slot, disk_offset, buffer, length);
  }
  // Not locked: it touches neither the log nor anything else this class changes, and waiting here
  // under the lock would hold up new reads.
  std::optional<size_t> finish_read(size_t slot) override { return inner_->finish_read(slot); }
  std::vector<native::ntfs::Extent> reads() {
    // A copy is returned, so the caller can walk it without holding the lock.
    std::lock_guard guard(lock_);
    return reads_;
  }

 private:
  std::unique_ptr<MftReader::Device> inner_;
  std::mutex lock_;
  std::vector<native::ntfs::Extent> reads_;
};

std::unique_ptr<MftReader::Device> open_device(const std::filesystem::path& image) {
  auto device = MftReader::VolumeDevice::open(image.string(), MftReader::slot_count(4));
  EXPECT_TRUE(device.has_value());
  return device ? std::move(*device) : nullptr;
}

// A fixed-up record of the image by number, through the reader's extents.
uint64_t record_disk_offset(const MftReader& reader, uint64_t number) {
  // The record's table offset is its number times the record size, and table_pieces maps that to
  // disk. A record split between extents would give two pieces and has no single offset, hence the
  // check for one.
  auto pieces = native::ntfs::table_pieces(reader.extents(), number * reader.record_size(), reader.record_size());
  EXPECT_EQ(pieces.size(), 1u);
  return pieces.empty() ? 0 : pieces[0].offset;
}

int cancel_never(void*) { return 0; }
int keep_going(void*, const ntfs_mft_entry*) { return 1; }

TEST(MftReader, UnusedBlocksAreNeverRead) {
  const auto image = make_image("sparse.img");
  build(image, "mkdir\t/bulk\nfiles\t/bulk\tf\t3000\n");
  // The records of one whole 1 MiB block of the table: 1024 to 2047.
  std::string listing;
  for (int i = 0; i < 3000; ++i) listing += "ref\t/bulk/f" + std::to_string(i) + "\n";
  // The builder answers one record and sequence pair for each command, in order, so the i-th pair
  // read below belongs to file f<i>.
  std::istringstream refs(build(image, listing));
  std::string deletions;
  for (int i = 0; i < 3000; ++i) {
    uint64_t record;
    int sequence;
    refs >> record >> sequence;
    if (record >= 1024 && record < 2048) deletions += "delete\t/bulk/f" + std::to_string(i) + "\n";
  }
  // All 1024 records of the block must belong to these files. If even one stayed in use, its bit
  // would keep the whole block from being skipped.
  ASSERT_EQ(std::count(deletions.begin(), deletions.end(), '\n'), 1024);
  build(image, deletions);

  auto counting = std::make_unique<CountingDevice>(open_device(image));
  // The reader takes ownership of the device, so the plain pointer must be taken before the move
  // and used only while the reader lives.
  CountingDevice* device = counting.get();
  MftReader reader(std::move(counting), {});
  ASSERT_TRUE(reader.is_open()) << reader.error_text();
  EXPECT_EQ(reader.note_text(), "in 1 part, first in record 0, 1 runs");
  // Record 1024 times 1024 bytes is table offset 1048576, and the block is as long again.
  ASSERT_EQ(reader.skip_ranges(), (std::vector<native::ntfs::Extent>{{1048576, 1048576}}));
  std::map<uint32_t, int> delivered;
  int result = native::ntfs::enumerate_mft(
      reader, &delivered,
      [](void* context, const ntfs_mft_entry* entry) {
        ++(*static_cast<std::map<uint32_t, int>*>(context))[entry->record];
        return 1;
      },
      cancel_never);
  EXPECT_EQ(result, 0);
  std::set<uint64_t> expected;
  for (const NameTriple& t : oracle_names(image))
    if (t.record >= 16 || t.record == 5) expected.insert(t.record);
  EXPECT_EQ(delivered.size(), expected.size());
  // Record 1500 is one of the deleted ones in the middle of the skipped block.
  EXPECT_FALSE(delivered.count(1500));

  const uint64_t skipped_start = record_disk_offset(reader, 1024);
  const uint64_t skipped_end = skipped_start + 1048576;
  // A read may end exactly where the block starts or begin exactly where it ends; anything else
  // would overlap it.
  for (const auto& read : device->reads())
    EXPECT_TRUE(read.offset + read.length <= skipped_start || read.offset >= skipped_end)
        << "read " << read.offset << "+" << read.length;
}

TEST(MftReader, TornRecordIsSkippedAlone) {
  const auto image = make_image("torn.img");
  build(image, "mkdir\t/a\nfile\t/a/one\t1\nfile\t/a/two\t1\nfile\t/a/three\t1\n");
  const Reference two = reference_of(image, "/a/two");
  // Taken before the damage, so the later run can be compared with exactly these names minus one
  // file.
  const Enumeration before = enumerate(image);
  ASSERT_EQ(before.result, 0);

  MftReader reader(image.string(), {});
  ASSERT_TRUE(reader.is_open());
  const uint64_t word = record_disk_offset(reader, two.record) + 510;  // the first stride's check word
  auto bytes = read_bytes(image, word, 2);
  // Flipping all bits of one byte always changes it, so the check word cannot match the record's
  // update sequence number any more.
  bytes[0] ^= 0xFF;
  write_bytes(image, word, bytes);

  const Enumeration after = enumerate(image);
  EXPECT_EQ(after.result, 0);
  std::vector<NameTriple> expected;
  // A bad record costs only its own names: the run still ends with 0 and the neighbours in the
  // same read are delivered.
  for (const NameTriple& t : triples_of(before))
    if (t.record != two.record) expected.push_back(t);
  EXPECT_EQ(triples_of(after), expected);
}

TEST(MftReader, Faults) {
  // Not NTFS at all.
  const auto fat = scratch_dir() / "fat.img";
  run("truncate", {"-s", "64M", fat.string()});
  run("mkfs.vfat", {fat.string()});
  // A volume that cannot be opened or has an unsupported layout gives -2; the reader's error text
  // tells the causes apart.
  EXPECT_EQ(enumerate(fat).result, -2);
  EXPECT_EQ(MftReader(fat.string(), {}).error_text(), "FSCTL_GET_NTFS_VOLUME_DATA failed, error 124");

  EXPECT_EQ(enumerate(scratch_dir() / "missing.img").result, -2);
  EXPECT_EQ(MftReader((scratch_dir() / "missing.img").string(), {}).error_text(), "open volume failed, error 2");

  // Records of 65536 bytes (2^16 in the boot sector's signed byte).
  const auto big = make_image("big-records.img");
  write_bytes(big, 0x40, {0xF0});
  EXPECT_EQ(enumerate(big).result, -2);
  EXPECT_EQ(MftReader(big.string(), {}).error_text(),
            "unsupported layout: 512-byte sectors, 4096-byte clusters, 65536-byte records");

  // Cut short after the table's first extent: the rest cannot be read.
  const auto cut = make_image("cut.img", {"-c", "512"});
  build(cut, "mkdir\t/bulk\nfiles\t/bulk\tf\t400\nsplit-mft\t75\n");
  uint64_t first_end;
  {
    // The reader lives in its own block, so the image is closed before it is cut.
    MftReader reader(cut.string(), {});
    ASSERT_TRUE(reader.is_open());
    ASSERT_GE(reader.extents().size(), 2u);
    first_end = reader.extents()[0].offset + reader.extents()[0].length;
    // The second extent must lie further along the disk; otherwise cutting at the end of the first
    // would leave it readable and nothing would fail.
    ASSERT_GT(reader.extents()[1].offset, first_end);
  }
  std::filesystem::resize_file(cut, first_end);
  const Enumeration e = enumerate(cut);
  // A read failing midway gives -3, and entries already handed to the callback are not taken back.
  EXPECT_EQ(e.result, -3);
  EXPECT_FALSE(e.calls.empty());  // the first extent's records came through
}

TEST(MftReader, BadArguments) {
  const auto image = make_image("arguments.img");
  // A null or empty path and either callback being null are each refused with -1; the other
  // arguments are valid, so each call tests one cause.
  EXPECT_EQ(ntfs_enumerate_mft(nullptr, nullptr, keep_going, cancel_never), -1);
  EXPECT_EQ(ntfs_enumerate_mft("", nullptr, keep_going, cancel_never), -1);
  EXPECT_EQ(ntfs_enumerate_mft(image.c_str(), nullptr, nullptr, cancel_never), -1);
  EXPECT_EQ(ntfs_enumerate_mft(image.c_str(), nullptr, keep_going, nullptr), -1);
}

TEST(MftReader, CancelIsAskedBeforeEachBatchAndEvery128Records) {
  const auto image = make_image("cancel.img");
  // More than one 4 MiB read: several batches.
  build(image, "mkdir\t/bulk\nfiles\t/bulk\tf\t5000\n");
  int expected_questions = 0;
  int batches = 0;
  {
    MftReader reader(image.string(), {});
    // Each batch asks once for every started group of 128 records: 300 records give (300 + 127) /
    // 128 = 3 questions, before records 0, 128 and 256. A new batch starts counting afresh, so the
    // sum must be taken batch by batch.
    for (; reader.next_batch(); ++batches)
      expected_questions += static_cast<int>((reader.batch_record_count() + 127) / 128);
    // next_batch also returns false on an error, so an empty error text is what shows that the
    // loop reached the end of the table.
    ASSERT_TRUE(reader.error_text().empty());
  }
  // With a single batch, the rounding for each batch could not be told from rounding the total.
  ASSERT_GE(batches, 2);
  EXPECT_EQ(enumerate(image).cancel_questions, expected_questions);

  struct Count {
    int questions = 0;
    int entries = 0;
  } count;
  const int result = ntfs_enumerate_mft(
      image.c_str(), &count,
      [](void* context, const ntfs_mft_entry*) {
        ++static_cast<Count*>(context)->entries;
        return 1;
      },
      [](void* context) { return ++static_cast<Count*>(context)->questions > 3 ? 1 : 0; });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(count.questions, 4);
  EXPECT_GT(count.entries, 0);

  // A callback returning 0 ends the run with the same result as a cancel.
  EXPECT_EQ(ntfs_enumerate_mft(image.c_str(), nullptr, [](void*, const ntfs_mft_entry*) { return 0; }, cancel_never),
            1);
}

}  // namespace

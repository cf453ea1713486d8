/*
 * Checks the file record reader and the run list decoders on bytes made in memory. apply_fixups is
 * tried alone on stored records, parse_base_attributes on a record already fixed up, and
 * read_record_bytes on stored records through to the filled MftEntryInfo. Fixups rewrite the
 * buffer in place, so each table case builds a new record before damaging it. The run list tests
 * need no record and hand mapping pairs straight to the decoders.
 */
#include "ntfs/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "record_builder.h"

using namespace native::ntfs;
using namespace ntfs_test;

namespace {

std::u16string name_of(const FileName& n) {
  std::u16string s(n.length, u'\0');
  std::memcpy(s.data(), n.name, 2 * size_t{n.length});
  return s;
}

TEST(ApplyFixups, Cases) {
  struct Case {
    const char* what;
    size_t size;
    std::function<void(Bytes&)> change;
    bool ok;
  };
  // The damage is done to the stored form. A count of 4 claims three strides, 1536 bytes in a
  // 1024-byte record; an array at 1020 with three words would end at 1026. Flipping one bit of a
  // stride's last word makes it differ from the check word, which is how a torn write shows.
  const std::vector<Case> cases = {
      {"intact", 1024, [](Bytes&) {}, true},
      {"4096-byte record, still 512-byte strides", 4096, [](Bytes&) {}, true},
      {"torn second stride", 1024, [](Bytes& r) { r[1022] ^= 1; }, false},
      {"torn last stride of eight", 4096, [](Bytes& r) { r[4094] ^= 1; }, false},
      {"wrong magic", 1024, [](Bytes& r) { r[0] = 'B'; }, false},
      {"one sequence word", 1024, [](Bytes& r) { put16(r, 6, 1); }, false},
      {"strides beyond the record", 1024, [](Bytes& r) { put16(r, 6, 4); }, false},
      {"sequence array beyond the record", 1024, [](Bytes& r) { put16(r, 4, 1020); }, false},
  };
  for (const Case& c : cases) {
    // The value runs from byte 80 to 680, so the first stride ends inside it and its last word has
    // real data to restore.
    Bytes r = RecordBuilder(c.size).resident(attribute_data, Bytes(600, 0x5A)).bytes();
    // Holds the check word, not value bytes, because bytes() has already swapped them; a
    // successful fixup must therefore change these two bytes.
    const Bytes original_end(r.begin() + 510, r.begin() + 512);
    c.change(r);
    EXPECT_EQ(apply_fixups(r.data(), r.size()), c.ok) << c.what;
    if (c.ok) {
      EXPECT_NE(Bytes(r.begin() + 510, r.begin() + 512), original_end) << c.what;
      EXPECT_EQ(r[510], 0x5A) << c.what;  // the value byte the stride word stood for
    }
  }
  // The magic is right, so the refusal has to come from the rest: the sequence offset and count
  // are zero and there is not even one full stride.
  Bytes tiny(40, 0);
  std::memcpy(tiny.data(), "FILE", 4);
  EXPECT_FALSE(apply_fixups(tiny.data(), tiny.size()));
}

TEST(ParseBaseAttributes, NamesTimesAndSizes) {
  // Two of the four names must survive: the DOS name (name space 2) and the empty one are dropped,
  // the others keep their order. Of the two data attributes only the unnamed one may set the size,
  // so 42 is expected and not the stream's 10.
  Bytes r = RecordBuilder()
                .resident(attribute_standard_information, standard_information_value(11, 22, 0x20))
                .resident(attribute_file_name, file_name_value(5 | (5ull << 48), u"Long Name.txt", 1))
                .resident(attribute_file_name, file_name_value(5, u"LONGNA~1.TXT", 2))
                .resident(attribute_file_name, file_name_value(64, u"", 0))
                .resident(attribute_file_name, file_name_value(70, u"posix", 0))
                .resident(attribute_data, Bytes(10, 1), u"stream")
                .resident(attribute_data, Bytes(42, 1))
                .resident(attribute_attribute_list, Bytes(32, 0))
                .bytes();
  MftEntryInfo info;
  ASSERT_TRUE(read_record_bytes(r.data(), r.size(), info));
  EXPECT_TRUE(info.in_use);
  EXPECT_FALSE(info.directory);
  EXPECT_EQ(info.created, 11u);
  EXPECT_EQ(info.modified, 22u);
  EXPECT_EQ(info.attributes, 0x20u);
  EXPECT_TRUE(info.has_size);
  EXPECT_EQ(info.size, 42u);
  EXPECT_TRUE(info.attribute_list);
  ASSERT_EQ(info.names.size(), 2u);
  EXPECT_EQ(name_of(info.names[0]), u"Long Name.txt");
  // The parent reference is kept whole, with sequence number 5 in the top 16 bits above record
  // number 5.
  EXPECT_EQ(info.names[0].parent, 5 | (5ull << 48));
  EXPECT_EQ(name_of(info.names[1]), u"posix");
}

TEST(ParseBaseAttributes, OnlyDosNamesGiveNoNames) {
  // Flags 3 is in use plus directory. A record left without names is still read successfully.
  Bytes r = RecordBuilder().flags(3).resident(attribute_file_name, file_name_value(5, u"DOS~1", 2)).bytes();
  MftEntryInfo info;
  ASSERT_TRUE(read_record_bytes(r.data(), r.size(), info));
  EXPECT_TRUE(info.directory);
  EXPECT_TRUE(info.names.empty());
  EXPECT_FALSE(info.has_size);
}

TEST(ParseBaseAttributes, ShortNameValueIsIgnored) {
  Bytes value = file_name_value(5, u"abcdef");
  // The length byte still says 6, so the value is dropped whole rather than cut to "ab", and the
  // record itself remains valid.
  value.resize(66 + 4);  // room for two of the six units
  Bytes r = RecordBuilder().resident(attribute_file_name, value).bytes();
  MftEntryInfo info;
  ASSERT_TRUE(read_record_bytes(r.data(), r.size(), info));
  EXPECT_TRUE(info.names.empty());
}

TEST(ParseBaseAttributes, NonResidentDataSizeOnlyFromVcnZero) {
  // One run of 4 clusters at LCN 0x20, matching the four VCNs of either extent.
  const Bytes pairs{0x11, 0x04, 0x20, 0x00};
  Bytes later = RecordBuilder().non_resident(attribute_data, 4, 7, pairs, 99999).bytes();
  Bytes first = RecordBuilder().non_resident(attribute_data, 0, 3, pairs, 12345).bytes();
  MftEntryInfo info;
  // The later extent goes first because info is shared: has_size must be false before the extent
  // at VCN 0 sets it.
  ASSERT_TRUE(read_record_bytes(later.data(), later.size(), info));
  EXPECT_FALSE(info.has_size);
  ASSERT_TRUE(read_record_bytes(first.data(), first.size(), info));
  EXPECT_TRUE(info.has_size);
  EXPECT_EQ(info.size, 12345u);
}

TEST(ParseBaseAttributes, MalformedListsFail) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  // The record has one 96-byte attribute from 56 to 152 and 160 bytes in use. Taking 16 off leaves
  // 144, which cuts into the attribute. The other two cases overwrite the attribute's length
  // field, found 4 bytes after the first attribute offset stored at 20.
  const std::vector<Case> cases = {
      {"length past the bytes in use", [](Bytes& r) { put32(r, 24, load_u32(r.data() + 24) - 16); }},
      {"length below 16", [](Bytes& r) { put32(r, load_u16(r.data() + 20) + 4, 8); }},
      {"length past the record", [](Bytes& r) { put32(r, load_u16(r.data() + 20) + 4, 5000); }},
  };
  for (const Case& c : cases) {
    Bytes r = RecordBuilder().resident(attribute_file_name, file_name_value(5, u"a")).bytes();
    // Fixups come first so that each change lands in the plain record and the parser is what
    // rejects it.
    ASSERT_TRUE(apply_fixups(r.data(), r.size()));
    c.change(r);
    MftEntryInfo info;
    EXPECT_FALSE(parse_base_attributes(r, r.size(), info)) << c.what;
  }
}

TEST(ReadRecord, UnusedRecordIsNotParsedAndHugeBaseIsZero) {
  // Read as an attribute, these bytes would give the length 0xEEEEEEEE, so success shows that the
  // list was not walked.
  Bytes unused = RecordBuilder().flags(0).raw(Bytes(8, 0xEE)).bytes();  // garbage attributes
  MftEntryInfo info;
  EXPECT_TRUE(read_record_bytes(unused.data(), unused.size(), info));
  EXPECT_FALSE(info.in_use);

  // The top 16 bits are the sequence number, 3, and are stripped, which leaves record 0x40.
  Bytes extension = RecordBuilder().base(0x0003'0000'0000'0040ull).bytes();
  ASSERT_TRUE(read_record_bytes(extension.data(), extension.size(), info));
  EXPECT_EQ(info.base_record, 0x40u);
  // Here the record number is 0x1'0000'0040, which needs more than 32 bits, and the result is 0
  // instead of a truncated 0x40.
  Bytes far = RecordBuilder().base(0x0003'0001'0000'0040ull).bytes();
  ASSERT_TRUE(read_record_bytes(far.data(), far.size(), info));
  EXPECT_EQ(info.base_record, 0u);
}

TEST(DecodeRuns, InvalidListsAsAWhole) {
  struct Case {
    const char* what;
    Bytes pairs;
  };
  // The low half of a header byte is the size of the length field, the high half the size of the
  // signed offset. Several lists open with a good run, 4 clusters at 0x10, which must not be
  // returned on its own. In the negative case 0xE0 is -32, and 16 - 32 gives LCN -16.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"sparse run (offset size 0)", {0x11, 0x04, 0x10, 0x01, 0x08, 0x00}},
      {"zero length", {0x11, 0x00, 0x10, 0x00}},
      {"running LCN below 0", {0x11, 0x04, 0x10, 0x11, 0x04, 0xE0, 0x00}},
      {"no terminator", {0x11, 0x04, 0x10}},
      {"header past the end", {0x11, 0x04, 0x10, 0x21, 0x04}},
      {"length size 9", {0x19, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_runs(c.pairs, 4096), std::nullopt) << c.what;
}

TEST(DecodeRuns, ThreeRunsGiveTheirByteExtents) {
  // 0x18 clusters at LCN 0x5634, 0x0100 at +0x1000 (0x6634), 0x02 at -0x0634 (0x6000).
  const Bytes pairs{0x21, 0x18, 0x34, 0x56, 0x22, 0x00, 0x01, 0x00, 0x10, 0x21, 0x02, 0xCC, 0xF9, 0x00};
  auto runs = decode_runs(pairs, 4096);
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(*runs, (std::vector<Extent>{{0x5634ull * 4096, 0x18ull * 4096},
                                        {0x6634ull * 4096, 0x100ull * 4096},
                                        {0x6000ull * 4096, 2ull * 4096}}));
  // 0x01 0x10 is a run of 16 clusters with no offset field, a hole, which this decoder reports
  // without an LCN where decode_runs refuses the list. The hole does not move the running LCN, so
  // the next run is at 0 + 0x20.
  auto holes = decode_runs_with_holes(Bytes{0x01, 0x10, 0x11, 0x04, 0x20, 0x00});
  ASSERT_TRUE(holes.has_value());
  ASSERT_EQ(holes->size(), 2u);
  EXPECT_FALSE((*holes)[0].lcn.has_value());
  EXPECT_EQ((*holes)[1].lcn, 0x20u);
}

}  // namespace

/*
 * Tests reading of the NTFS change journal at three levels. Images with a hand-built journal go
 * through the exported query and read functions, a fake source drives the read loop without an
 * image, and raw buffers go straight to the record parser. Callbacks gather entries in Delivered
 * and decide when to cancel. The main image is built once and shared, so a test that needs a
 * different journal builds or copies its own.
 */
#include "ntfs/journal_reader.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <sstream>

#include "base/utf8.h"
#include "ntfs_image.h"
#include "journal_builder.h"
#include "record_builder.h"
#include "support/file_text.h"

using namespace native::ntfs;
using namespace ntfs_test;

namespace {

constexpr uint64_t journal_id = 0x01D9ABCDEF012345ull;

// Version 3 has 16-byte file references, so the fields after them lie 16 bytes later than in
// version 2: the USN at 40, the reason at 56, the name at 76. For "v3.txt" the length is 76 + 12 =
// 88, already a multiple of 8. The references stay zero.
Bytes usn_v3(int64_t usn, uint32_t reason, const std::u16string& name) {
  Bytes r((76 + 2 * name.size() + 7) / 8 * 8, 0);
  put32(r, 0, static_cast<uint32_t>(r.size()));
  put16(r, 4, 3);
  put64(r, 40, static_cast<uint64_t>(usn));
  put32(r, 56, reason);
  put16(r, 72, static_cast<uint16_t>(2 * name.size()));
  put16(r, 74, 76);
  std::memcpy(r.data() + 76, name.data(), 2 * name.size());
  return r;
}

struct Delivered {
  std::vector<std::pair<std::u16string, uint32_t>> entries;
  std::vector<uint64_t> references;
  // With 3, the first three questions get "no" and the fourth gets "yes". A negative value never
  // cancels.
  int cancel_after = -1;  // questions answered "no" before a "yes"
  int questions = 0;
};

int on_entry(void* context, const ntfs_journal_entry* e) {
  auto* d = static_cast<Delivered*>(context);
  // The name is copied by its length in UTF-16 units, with no reliance on a terminator.
  d->entries.push_back({std::u16string(reinterpret_cast<const char16_t*>(e->name), e->name_length), e->reason});
  d->references.push_back(e->file_reference);
  // Nonzero asks for the next entry; returning 0 stops the read.
  return 1;
}

int on_cancel(void* context) {
  auto* d = static_cast<Delivered*>(context);
  ++d->questions;
  return d->cancel_after >= 0 && d->questions > d->cancel_after ? 1 : 0;
}

// One image with a journal: what was written and where.
struct JournalImage {
  std::filesystem::path path;
  Reference a, b, docs;
  // Where the records after the padded first page begin.
  int64_t second_page = 4096;
  // The size of the written stream, which is also the next USN the query must report.
  int64_t end = 0;
  size_t fillers = 3000;
};

// Lays out a first page mixing records that are delivered with ones that are not, then a second
// page with three ordinary records followed by the fillers. Without version 3 the journal suits
// the independent parser.
JournalImage make_journal_image(const std::string& name, bool with_version3) {
  JournalImage j;
  j.path = make_image(name);
  build(j.path, "mkdir\t/docs\nfile\t/docs/a.txt\t3\nfile\t/b.txt\t3\nfile\t/$Extend/$UsnJrnl\t0\n");
  j.a = reference_of(j.path, "/docs/a.txt");
  j.b = reference_of(j.path, "/b.txt");
  j.docs = reference_of(j.path, "/docs");
  Bytes data;
  // A record's USN is its byte offset in the stream. Each call below takes data.size() before the
  // record is appended, so the two agree.
  auto add = [&](Bytes r) { data.insert(data.end(), r.begin(), r.end()); };
  add(usn_v2(j.a.value(), j.docs.value(), static_cast<int64_t>(data.size()), 0x100, 0x20, u"a.txt"));
  if (with_version3) add(usn_v3(static_cast<int64_t>(data.size()), 0x100, u"v3.txt"));
  // The shift binds before the or, giving record 5 with sequence 5, the root directory. The reason
  // 0x80000000 lies outside the read mask.
  add(usn_v2(j.b.value(), 5 | 5ull << 48, static_cast<int64_t>(data.size()), 0x80000000, 0x20, u"closed"));
  // A name of 256 units travels in the record but is never handed out.
  Bytes long_name = usn_v2(j.b.value(), 5 | 5ull << 48, static_cast<int64_t>(data.size()), 0x100, 0x20,
                           std::u16string(256, u'n'));
  add(long_name);
  add(usn_v2(j.b.value(), 5 | 5ull << 48, static_cast<int64_t>(data.size()), 0x2, 0x20, u"b.txt"));
  // The records so far take at most 880 bytes, so this extends the data and cuts nothing off.
  data.resize(4096, 0);  // the rest of the page is padding
  add(usn_v2(j.a.value(), j.docs.value(), static_cast<int64_t>(data.size()), 0x1000, 0x20, u"a.txt"));
  add(usn_v2(j.a.value(), j.docs.value(), static_cast<int64_t>(data.size()), 0x2000, 0x20, u"c.txt"));
  add(usn_v2(j.b.value(), 5 | 5ull << 48, static_cast<int64_t>(data.size()), 0x200, 0x20, u"b.txt"));
  for (size_t i = 0; i < j.fillers; ++i) {
    Bytes r = usn_v2(j.b.value(), 5 | 5ull << 48, static_cast<int64_t>(data.size()), 0x2, 0x20, u"filler");
    // A record may not cross a page. A filler takes 72 bytes, so at offset 8128 its last byte
    // would be 8199, in the next page; the data is padded to 8192 first.
    if (data.size() / 4096 != (data.size() + r.size() - 1) / 4096) data.resize((data.size() / 4096 + 1) * 4096, 0);
    // The padding may have moved the record, so its USN is set again from the final offset.
    put64(r, 24, data.size());
    add(r);
  }
  j.end = static_cast<int64_t>(data.size());
  write_journal(j.path, max_stream(journal_id, 0), data);
  return j;
}

const JournalImage& journal_image() {
  // Built on first use and kept for later tests, which must not modify the file.
  static const JournalImage image = make_journal_image("journal.img", true);
  return image;
}

int read_range(const std::filesystem::path& image, uint64_t id, int64_t first, int64_t end, Delivered& d,
               int64_t& reached) {
  return ntfs_read_journal(image.c_str(), id, first, end, &d, on_entry, on_cancel, &reached);
}

TEST(Journal, QueryGivesTheIdAndRange) {
  const JournalImage& j = journal_image();
  ntfs_journal_info info{};
  // The query reports success as nonzero, while the read functions report it as 0.
  ASSERT_NE(ntfs_query_journal(j.path.c_str(), &info), 0);
  EXPECT_EQ(info.journal_id, journal_id);
  EXPECT_EQ(info.lowest_valid_usn, 0);
  EXPECT_EQ(info.next_usn, j.end);

  const auto plain = make_image("no-journal.img");
  EXPECT_EQ(ntfs_query_journal(plain.c_str(), &info), 0);
  EXPECT_EQ(ntfs_query_journal(j.path.c_str(), nullptr), 0);
  EXPECT_EQ(ntfs_query_journal(nullptr, &info), 0);
}

TEST(Journal, ReadsEveryRecordInRange) {
  const JournalImage& j = journal_image();
  Delivered d;
  int64_t reached = -1;
  ASSERT_EQ(read_range(j.path, journal_id, 0, j.end, d, reached), 0);
  EXPECT_EQ(reached, j.end);
  // Eight records precede the fillers and three of them are held back, which leaves five.
  ASSERT_EQ(d.entries.size(), 5 + j.fillers);
  // Version 3, a reason outside the mask and the 256-unit name are not delivered.
  const std::vector<std::pair<std::u16string, uint32_t>> head(d.entries.begin(), d.entries.begin() + 5);
  EXPECT_EQ(head, (std::vector<std::pair<std::u16string, uint32_t>>{
                      {u"a.txt", 0x100}, {u"b.txt", 0x2}, {u"a.txt", 0x1000}, {u"c.txt", 0x2000}, {u"b.txt", 0x200}}));
  EXPECT_EQ(d.references[0], j.a.value());

  // From the second page on.
  Delivered later;
  ASSERT_EQ(read_range(j.path, journal_id, j.second_page, j.end, later, reached), 0);
  // Starting at 4096 leaves the three records of the second page and the fillers.
  EXPECT_EQ(later.entries.size(), 3 + j.fillers);
}

// The (name, reason) pairs of fsntfsinfo -U, for names of at most 255 units
// and reasons in the read mask.
std::vector<std::pair<std::u16string, uint32_t>> oracle_changes(const std::filesystem::path& image) {
  std::istringstream out(run("fsntfsinfo", {"-U", image.string()}));
  std::vector<std::pair<std::u16string, uint32_t>> changes;
  std::string line;
  uint32_t reason = 0;
  while (std::getline(out, line)) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string value = line.substr(colon + 2);
    // The reason is remembered until the name line of the same record, so this relies on the tool
    // printing the reason first.
    if (line.find("Update reason flags") != std::string::npos) reason = std::stoul(value, nullptr, 16);
    if (line.find("\tName\t") != std::string::npos) {
      const std::u16string name = base::utf8_to_utf16(value);
      // Applies the reader's own filter; otherwise the list would contain the closed record and
      // the 256-unit name.
      if (name.size() <= 255 && (reason & journal_reason_mask)) changes.push_back({name, reason});
    }
  }
  return changes;
}

TEST(Journal, ChangesMatchTheIndependentParser) {
  // The oracle stops at version-3 records: this journal has none.
  const JournalImage j = make_journal_image("journal-v2.img", false);
  Delivered d;
  int64_t reached = -1;
  ASSERT_EQ(read_range(j.path, journal_id, 0, j.end, d, reached), 0);
  EXPECT_EQ(d.entries, oracle_changes(j.path));
}

TEST(Journal, EmptyRangeReadsNothing) {
  const JournalImage& j = journal_image();
  Delivered d;
  int64_t reached = -1;
  EXPECT_EQ(read_range(j.path, journal_id, j.second_page, j.second_page, d, reached), 0);
  // Success still sets the reached position, here to the start of the range.
  EXPECT_EQ(reached, j.second_page);
  EXPECT_TRUE(d.entries.empty());
}

TEST(Journal, FailuresOfTheRead) {
  const JournalImage& j = journal_image();
  Delivered d;
  int64_t reached = -1;
  // The result codes differ by cause: -3 when the journal cannot serve the range, -2 when the
  // image cannot be opened, -1 for bad arguments.
  EXPECT_EQ(read_range(j.path, journal_id, 0, j.end + 4096, d, reached), -3) << "past the journal's end";
  // A failed read leaves the caller's value untouched.
  EXPECT_EQ(reached, -1);
  EXPECT_EQ(read_range(j.path, journal_id + 1, 0, j.end, d, reached), -3) << "another journal";
  EXPECT_EQ(read_range(make_image("plain.img"), journal_id, 0, 100, d, reached), -3) << "no journal";
  EXPECT_EQ(read_range(scratch_dir() / "missing.img", journal_id, 0, 100, d, reached), -2);

  EXPECT_EQ(read_range(j.path, journal_id, -1, 10, d, reached), -1);
  // The end lies before the start. Equal values would be an empty range and succeed.
  EXPECT_EQ(read_range(j.path, journal_id, 10, 9, d, reached), -1);
  EXPECT_EQ(ntfs_read_journal(j.path.c_str(), journal_id, 0, 10, &d, nullptr, on_cancel, &reached), -1);
  EXPECT_EQ(ntfs_read_journal(j.path.c_str(), journal_id, 0, 10, &d, on_entry, nullptr, &reached), -1);
  EXPECT_EQ(ntfs_read_journal(j.path.c_str(), journal_id, 0, 10, &d, on_entry, on_cancel, nullptr), -1);
  EXPECT_EQ(ntfs_read_journal("", journal_id, 0, 10, &d, on_entry, on_cancel, &reached), -1);
}

TEST(Journal, UsnBelowTheLowestValidFails) {
  const JournalImage& j = journal_image();
  const auto copy = scratch_dir() / "journal-trimmed.img";
  // The copy keeps the shared image intact for the other tests.
  std::filesystem::copy_file(j.path, copy, std::filesystem::copy_options::overwrite_existing);
  const auto max_file = scratch_dir() / "max-trimmed.bin";
  const Bytes max = max_stream(journal_id, j.second_page);
  test_support::write_text(max_file, std::string(max.begin(), max.end()));
  // Only $Max is replaced. The old records are still in $J, so the failure at 0 below comes from
  // the lowest valid USN and not from absent data.
  run("ntfscp", {"-q", "-N", "$Max", copy.string(), max_file.string(), "/$Extend/$UsnJrnl"});

  ntfs_journal_info info{};
  ASSERT_NE(ntfs_query_journal(copy.c_str(), &info), 0);
  EXPECT_EQ(info.lowest_valid_usn, j.second_page);
  Delivered d;
  int64_t reached = -1;
  EXPECT_EQ(read_range(copy, journal_id, 0, j.end, d, reached), -3);
  EXPECT_EQ(read_range(copy, journal_id, j.second_page, j.end, d, reached), 0);
}

TEST(Journal, CancelAndStop) {
  const JournalImage& j = journal_image();
  Delivered cancelled;
  cancelled.cancel_after = 3;
  int64_t reached = -1;
  EXPECT_EQ(read_range(j.path, journal_id, 0, j.end, cancelled, reached), 1);
  // The fourth question cancels, so no more than three entries may have arrived by then.
  EXPECT_LE(cancelled.entries.size(), 3u);

  Delivered stopped;
  // An entry callback that returns 0 ends the read with the same result as a cancel.
  EXPECT_EQ(ntfs_read_journal(j.path.c_str(), journal_id, 0, j.end, &stopped,
                              [](void*, const ntfs_journal_entry*) { return 0; }, on_cancel, &reached),
            1);
}

TEST(Journal, LongNamesAreCountedButNotDelivered) {
  const JournalImage& j = journal_image();
  // Before the second page: a.txt, the 256-unit name and b.txt count (the
  // version-3 record and the closed one do not).
  for (uint64_t limit : {2u, 3u}) {
    JournalReader reader(j.path.string(), journal_id);
    ASSERT_TRUE(reader.is_open());
    Delivered d;
    int64_t reached = -1;
    JournalLimits limits;
    limits.max_records = limit;
    const int result = read_journal(reader, 0, j.second_page, &d, on_entry, on_cancel, &reached, limits);
    // Three records count towards the limit, so a limit of 2 is exceeded and 3 is just enough.
    // Only two entries arrive then, because the long name is counted but held back.
    EXPECT_EQ(result, limit == 2 ? -3 : 0) << limit;
    if (limit == 3) {
      EXPECT_EQ(d.entries.size(), 2u);
    }
  }
}

// A source that serves prepared answers and counts its reads.
class FakeSource : public JournalSource {
 public:
  FakeSource() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~FakeSource() override { ::close(event_); }
  bool is_open() const override { return true; }
  int event() const override { return event_; }
  // Writing 1 to the eventfd makes it readable at once, as if the read had already finished. With
  // complete set to false nothing is written, and a waiter sees no completion.
  bool start_read(int64_t, uint64_t) override {
    ++reads;
    if (complete) {
      const uint64_t one = 1;
      EXPECT_EQ(::write(event_, &one, 8), 8);
    }
    return true;
  }
  // Serves the same records on every call. The tests set next_usn to the end of their range, so
  // one answer covers it.
  bool finish_read(std::vector<UsnRecord>& out, int64_t& next) override {
    out = records;
    next = next_usn;
    return true;
  }
  void cancel_read() override { ++cancels; }

  bool complete = true;
  std::vector<UsnRecord> records;
  int64_t next_usn = 0;
  int reads = 0;
  int cancels = 0;

 private:
  int event_;
};

TEST(JournalLoop, FirstEqualToEndMakesNoRead) {
  FakeSource source;
  Delivered d;
  int64_t reached = -1;
  EXPECT_EQ(read_journal(source, 500, 500, &d, on_entry, on_cancel, &reached), 0);
  EXPECT_EQ(reached, 500);
  // An empty range is settled before the source is asked for anything.
  EXPECT_EQ(source.reads, 0);
}

TEST(JournalLoop, TheMillionAndFirstRecordFails) {
  static const char16_t name[] = u"x";
  for (size_t count : {1000000u, 1000001u}) {
    FakeSource source;
    // The record holds a pointer to the name, which is static and so outlives every copy.
    source.records.assign(count, UsnRecord{1, 5, 10, 0x100, 0, reinterpret_cast<const uint8_t*>(name), 1, 0});
    source.next_usn = 100;
    size_t delivered = 0;
    int64_t reached = -1;
    const int result = read_journal(
        source, 0, 100, &delivered,
        [](void* context, const ntfs_journal_entry*) {
          ++*static_cast<size_t*>(context);
          return 1;
        },
        [](void*) { return 0; }, &reached);
    // No limits are passed, so this pins the default: a million records succeed and one more
    // fails. The first million are delivered in both cases, so a failed read may already have
    // handed out entries.
    EXPECT_EQ(result, count == 1000000u ? 0 : -3) << count;
    EXPECT_EQ(delivered, 1000000u) << count;
  }
}

TEST(JournalLoop, ReadThatNeverCompletesIsAFault) {
  FakeSource source;
  source.complete = false;
  auto clock = std::chrono::steady_clock::now();
  JournalLimits limits;
  limits.wait_step = std::chrono::milliseconds(1);
  // Each look at the clock moves it on by 7 seconds, so the time limit is reached after a few 1 ms
  // waits.
  limits.now = [&] { return clock += std::chrono::seconds(7); };
  Delivered d;
  int64_t reached = -1;
  EXPECT_EQ(read_journal(source, 0, 100, &d, on_entry, on_cancel, &reached, limits), -3);
  // The read still pending must be cancelled exactly once before the loop gives up.
  EXPECT_EQ(source.cancels, 1);
  EXPECT_EQ(reached, -1);
  EXPECT_GE(d.questions, 4);  // asked while waiting

  // A cancel while waiting is a cancel.
  FakeSource waiting;
  waiting.complete = false;
  Delivered cancelling;
  cancelling.cancel_after = 2;
  // The real clock hardly moves during the few waits before the third question, so the cancel
  // comes ahead of the time limit and gives 1 instead of -3.
  limits.now = [] { return std::chrono::steady_clock::now(); };
  EXPECT_EQ(read_journal(waiting, 0, 100, &cancelling, on_entry, on_cancel, &reached, limits), 1);
}

TEST(ParseUsnRecords, MalformedBuffersFail) {
  std::vector<UsnRecord> records;
  // A buffer starts with the 8-byte next USN, so 7 bytes cannot hold even that. Exactly 8 bytes
  // are valid and contain no records.
  EXPECT_EQ(parse_usn_records(Bytes(7, 0), records), -1);
  Bytes next(8, 0);
  put64(next, 0, 4242);
  EXPECT_EQ(parse_usn_records(next, records), 4242);

  Bytes buffer = next;
  Bytes r = usn_v2(1, 5, 8, 0x100, 0, u"name");
  buffer.insert(buffer.end(), r.begin(), r.end());
  buffer.resize(buffer.size() + 59, 0);  // fewer than 60 trailing bytes are ignored
  EXPECT_EQ(parse_usn_records(buffer, records), 4242);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name_length, 4u);

  Bytes odd = r;
  // Only this record is dropped; the parse still succeeds and returns the next USN.
  put16(odd, 56, 7);  // an odd byte count is not a name
  Bytes with_odd = next;
  with_odd.insert(with_odd.end(), odd.begin(), odd.end());
  // Emptied so that the check below sees nothing left from the earlier parse.
  records.clear();
  EXPECT_EQ(parse_usn_records(with_odd, records), 4242);
  EXPECT_TRUE(records.empty());

  Bytes short_length = next;
  Bytes bad = r;
  // A length of 40 is less than the 60 bytes that precede the name, so the whole buffer is
  // refused.
  put32(bad, 0, 40);
  short_length.insert(short_length.end(), bad.begin(), bad.end());
  EXPECT_EQ(parse_usn_records(short_length, records), -1);
  Bytes long_length = next;
  // A length of 4000 reaches far beyond the 72 bytes that are present.
  put32(bad, 0, 4000);
  long_length.insert(long_length.end(), bad.begin(), bad.end());
  EXPECT_EQ(parse_usn_records(long_length, records), -1);
}

}  // namespace

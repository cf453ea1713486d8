/*
 * Checks how changes are caught up from an NTFS change journal. Images are built with a
 * handwritten journal, mounted, and read through the service side of a connection, whose responses
 * are gathered and compared. One fixture image is built at first use and shared by several tests;
 * its recorded offsets serve as the checkpoints to start from. The last tests work on the folder
 * history directly, which rebuilds paths of folders that are no longer on the volume.
 */
#include "native_runtime/file_search/accelerator/volume_journal.h"
#include "native_runtime/file_search/accelerator/volume_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "journal_builder.h"
#include "ntfs_image.h"
#include "volume_support.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
using ntfs_test::Bytes;
using volume_test::Mounted;
using volume_test::ServiceSide;

constexpr std::uint64_t kJournalId = 0x01D9000000000077ull;
// An NTFS file reference holds the record number in the low 48 bits and the sequence number in the
// high 16. The root folder is record 5 with sequence 5.
constexpr std::uint64_t kRootReference = 5 | 5ull << 48;
constexpr std::uint32_t kCreate = 0x100, kDelete = 0x200, kSecurity = 0x800, kOldName = 0x1000, kNewName = 0x2000;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function the
// test body would simply go on.
#define SKIP_WITHOUT_MOUNTS()                                               \
  if (auto why = volume_test::mount_unavailable(); !why.empty()) GTEST_SKIP() << why

// A volume whose journal holds, in this order: a change outside every root,
// a file created in a folder only root may list, a security change, a rename
// of Data, then ordinary changes (a file created and deleted, a rename).
struct JournalFixture {
  std::filesystem::path image;
  // Byte offsets into the journal, which are also the USNs of the records there. A catch-up from
  // one of them sees that group and the ones after it; end is the position after the last record.
  std::int64_t access = 0, security = 0, folder = 0, ordinary = 0, end = 0;
  ntfs_test::Reference data, deep, secret, renamed;
};

// Built once per process, at first use. Tests must leave the image unchanged, since the offsets
// and references here describe it; the read-write test therefore works on a copy.
const JournalFixture& journal_fixture() {
  static const JournalFixture fixture = [] {
    JournalFixture f;
    f.image = ntfs_test::make_image("journal.img", {}, "32M");
    ntfs_test::build(f.image, "mkdir\tData\nmkdir\tData/Deep\nmkdir\tData/Secret\nfile\tData/new.txt\t6\n"
                              "file\tData/Deep/f.txt\t1\nfile\t/$Extend/$UsnJrnl\t0\n");
    {
      // The inner block ends the read-write mount before the image is read and written directly
      // again below.
      Mounted writable(f.image, "rw,permissions");
      ntfs_test::run("chmod", {"700", writable.point() + "/Data/Secret"});
    }
    f.data = ntfs_test::reference_of(f.image, "Data");
    f.deep = ntfs_test::reference_of(f.image, "Data/Deep");
    f.secret = ntfs_test::reference_of(f.image, "Data/Secret");
    f.renamed = ntfs_test::reference_of(f.image, "Data/new.txt");
    const std::uint64_t gone = 900 | 1ull << 48;
    Bytes j;
    auto add = [&](std::uint64_t file, std::uint64_t parent, std::uint32_t reason, std::uint32_t attributes,
                   const std::u16string& name) {
      // The USN given to a record is the size of the journal before it is added, so USN and offset
      // agree.
      auto r = ntfs_test::usn_v2(file, parent, static_cast<std::int64_t>(j.size()), reason, attributes, name);
      j.insert(j.end(), r.begin(), r.end());
    };
    add(gone, kRootReference, kCreate, 0x20, u"pad.txt");
    // The pad record before this point makes access greater than 0. As access is also the lowest
    // valid USN written below, a checkpoint of 0 counts as expired.
    f.access = static_cast<std::int64_t>(j.size());
    add(901 | 1ull << 48, f.secret.value(), kCreate, 0x20, u"x.txt");
    f.security = static_cast<std::int64_t>(j.size());
    add(f.renamed.value(), f.data.value(), kSecurity, 0x20, u"new.txt");
    f.folder = static_cast<std::int64_t>(j.size());
    add(f.data.value(), kRootReference, kNewName, 0x10, u"Data");
    // The ordinary changes come last so that a catch-up starting here meets none of the records
    // that call for a rescan.
    f.ordinary = static_cast<std::int64_t>(j.size());
    add(gone, f.data.value(), kCreate, 0x20, u"gone.txt");
    add(gone, f.data.value(), kDelete, 0x20, u"gone.txt");
    // The volume holds only new.txt, so old.txt exists nowhere but in this record and must come
    // back as deleted.
    add(f.renamed.value(), f.data.value(), kOldName, 0x20, u"old.txt");
    add(f.renamed.value(), f.data.value(), kNewName, 0x20, u"new.txt");
    f.end = static_cast<std::int64_t>(j.size());
    ntfs_test::write_journal(f.image, ntfs_test::max_stream(kJournalId, f.access), j);
    return f;
  }();
  return fixture;
}

struct Answer {
  std::optional<acc::RescanReason> rescan;
  std::optional<acc::response::Done> done;
  std::map<std::string, acc::Metadata> items;  // by decoded path, the last one
  std::vector<std::string> order;
  std::string error;
};

// Roots are given relative to the mount point, and paths come back the same way. An empty error
// means the call succeeded; rescan and done stay empty unless such a response was sent.
Answer catch_up(const Mounted& mounted, std::vector<std::string> roots, std::uint64_t id, std::int64_t usn) {
  ServiceSide side;
  for (auto& root : roots) root = mounted.point() + root;
  const auto scope = side.scope(mounted.point(), roots);
  auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_read_journal(c, scope, id, usn); });
  Answer answer;
  if (!exchange.result) answer.error = exchange.result.error();
  for (const auto& response : exchange.responses) {
    if (const auto* r = std::get_if<acc::response::Rescan>(&response)) answer.rescan = r->reason;
    if (const auto* d = std::get_if<acc::response::Done>(&response)) answer.done = *d;
    if (const auto* files = std::get_if<acc::response::Files>(&response))
      for (const auto& item : files->items) {
        const auto path = acc::decode_path_text(item.path).value().substr(mounted.point().size());
        // The map keeps the last item for a path, while order keeps repeats, so a file changed
        // twice can be checked both ways.
        answer.items[path] = item;
        answer.order.push_back(path);
      }
  }
  return answer;
}

TEST(VolumeJournal, ChangesComeWithLiveMetadata) {
  SKIP_WITHOUT_MOUNTS();
  const auto& f = journal_fixture();
  Mounted mounted(f.image);
  auto answer = catch_up(mounted, {"/Data"}, kJournalId, f.ordinary);
  ASSERT_EQ(answer.error, "");
  ASSERT_FALSE(answer.rescan);
  ASSERT_TRUE(answer.done);
  EXPECT_EQ(answer.done->journal_id, kJournalId);
  EXPECT_EQ(answer.done->next_usn, f.end);
  // One item per record in journal order, so gone.txt comes twice, for its creation and its
  // deletion.
  EXPECT_EQ(answer.order, (std::vector<std::string>{"/Data/gone.txt", "/Data/gone.txt", "/Data/old.txt", "/Data/new.txt"}));
  // Created and deleted in range: gone. The rename: old name gone, new one live.
  EXPECT_TRUE(answer.items["/Data/gone.txt"].deleted);
  EXPECT_EQ(answer.items["/Data/gone.txt"].size, std::nullopt);
  EXPECT_TRUE(answer.items["/Data/old.txt"].deleted);
  EXPECT_FALSE(answer.items["/Data/new.txt"].deleted);
  EXPECT_FALSE(answer.items["/Data/new.txt"].directory);
  // Journal records carry no size, so the 6 given at build time can only come from the file on the
  // volume.
  EXPECT_EQ(answer.items["/Data/new.txt"].size, 6u);
  EXPECT_TRUE(answer.items["/Data/new.txt"].modified.has_value());
}

TEST(VolumeJournal, AScanNotesTheJournalPositionForTheNextCatchUp) {
  SKIP_WITHOUT_MOUNTS();
  const auto& f = journal_fixture();
  Mounted mounted(f.image);
  ServiceSide side;
  const auto scope = side.scope(mounted.point(), {mounted.point() + "/Data"});
  auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope); });
  ASSERT_TRUE(exchange.result) << exchange.result.error();
  const auto done = exchange.all<acc::response::Done>();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].journal_id, kJournalId);
  // The scan hands out the end of the journal, so a catch-up from there has nothing to repeat.
  EXPECT_EQ(done[0].next_usn, f.end);
}

TEST(VolumeJournal, RescanAnswers) {
  SKIP_WITHOUT_MOUNTS();
  const auto& f = journal_fixture();
  Mounted mounted(f.image);
  struct Case {
    std::string name;
    std::vector<std::string> roots;
    std::uint64_t id;
    std::int64_t usn;
    acc::RescanReason reason;
  };
  // Each checkpoint picks the first record that matters. From access, the later security and
  // rename records are in range too, yet the answer must be AccessChanged, not MetadataChanged.
  // Seen from Data/Deep, the rename of Data counts because it changes the path of the root.
  const Case cases[] = {
      {"another journal", {"/Data"}, kJournalId + 1, f.ordinary, acc::RescanReason::JournalExpired},
      {"below the lowest valid", {"/Data"}, kJournalId, 0, acc::RescanReason::JournalExpired},
      {"beyond the end", {"/Data"}, kJournalId, f.end + 8, acc::RescanReason::JournalExpired},
      {"a root renamed", {"/Data"}, kJournalId, f.folder, acc::RescanReason::MetadataChanged},
      {"a folder above a root renamed", {"/Data/Deep"}, kJournalId, f.folder, acc::RescanReason::MetadataChanged},
      {"security in scope", {"/Data"}, kJournalId, f.security, acc::RescanReason::MetadataChanged},
      {"a folder the client cannot list", {"/Data"}, kJournalId, f.access, acc::RescanReason::AccessChanged},
  };
  for (const auto& c : cases) {
    auto answer = catch_up(mounted, c.roots, c.id, c.usn);
    EXPECT_EQ(answer.error, "") << c.name;
    EXPECT_EQ(answer.rescan, c.reason) << c.name;
    EXPECT_FALSE(answer.done) << c.name;
  }
  // Out of scope, the same changes are passed over.
  auto other = catch_up(mounted, {"/Other"}, kJournalId, f.access);
  // The range from access holds all the records that forced a rescan above; with another root none
  // of them may.
  EXPECT_FALSE(other.rescan);
  ASSERT_TRUE(other.done);
  EXPECT_TRUE(other.items.empty());
  // Nothing new since the checkpoint.
  auto same = catch_up(mounted, {"/Data"}, kJournalId, f.end);
  ASSERT_TRUE(same.done);
  EXPECT_EQ(same.done->next_usn, f.end);
  EXPECT_TRUE(same.items.empty());
}

TEST(VolumeJournal, AReadWriteMountHasNoUsableJournal) {
  SKIP_WITHOUT_MOUNTS();
  const auto copy = ntfs_test::scratch_dir() / "journal-rw.img";
  // A read-write mount may change the image, so it gets a copy and the shared fixture stays as
  // built.
  std::filesystem::copy_file(journal_fixture().image, copy, std::filesystem::copy_options::overwrite_existing);
  Mounted mounted(copy, "rw,permissions");
  auto answer = catch_up(mounted, {"/Data"}, kJournalId, journal_fixture().ordinary);
  EXPECT_EQ(answer.rescan, acc::RescanReason::JournalUnavailable);
  // And a volume without a journal.
  Mounted plain(ntfs_test::make_image("nojournal.img", {}, "16M"));
  EXPECT_EQ(catch_up(plain, {"/"}, kJournalId, 0).rescan, acc::RescanReason::JournalUnavailable);
}

TEST(VolumeJournal, TooManyChangedFoldersAskForAFullScan) {
  SKIP_WITHOUT_MOUNTS();
  const auto image = ntfs_test::make_image("history.img", {}, "48M");
  ntfs_test::build(image, "mkdir\tData\nfile\t/$Extend/$UsnJrnl\t0\n");
  Bytes j;
  // The bound is inclusive, which gives one folder more than the limit. They have distinct record
  // numbers and lie beside Data, not in it, so folders outside the roots fill the history too.
  for (std::uint64_t i = 0; i <= acc::kMaxHistoryFolders; ++i) {
    auto r = ntfs_test::usn_v2((1000 + i) | 1ull << 48, kRootReference, static_cast<std::int64_t>(j.size()), kCreate,
                               0x10, u"d");
    j.insert(j.end(), r.begin(), r.end());
  }
  ntfs_test::write_journal(image, ntfs_test::max_stream(kJournalId, 0), j);
  Mounted mounted(image);
  EXPECT_EQ(catch_up(mounted, {"/Data"}, kJournalId, 0).rescan, acc::RescanReason::DirectoryHistoryLimit);
}

TEST(VolumeJournal, FolderPathsLiveOrThroughTheHistory) {
  SKIP_WITHOUT_MOUNTS();
  const auto& f = journal_fixture();
  Mounted mounted(f.image);
  const std::string source = f.image.string();
  const std::string& m = mounted.point();
  EXPECT_EQ(acc::path_from_file_id(source, m, f.deep.value()), m + "/Data/Deep");
  EXPECT_EQ(acc::path_from_file_id(source, m, kRootReference), m);
  // A record number is reused with a new sequence number, so the old reference must not lead to
  // the folder now in that record.
  auto stale = f.deep;
  stale.sequence += 1;
  EXPECT_FALSE(acc::path_from_file_id(source, m, stale.value()));

  acc::DirectoryHistory history;
  const std::uint64_t gone = 950 | 1ull << 48, gone_child = 951 | 1ull << 48;
  // Neither folder is on the volume. The path of Sub is built by going up through Gone in the
  // history until Data, which is live, supplies the rest.
  ASSERT_TRUE(history.record(gone, u"Gone", f.data.value(), 0x10));
  ASSERT_TRUE(history.record(gone_child, u"Sub", gone, 0x10));
  EXPECT_EQ(acc::resolve_journal_paths(history, source, m, gone_child), m + "/Data/Gone/Sub");
  EXPECT_EQ(acc::resolve_journal_paths(history, source, m, f.deep.value()), m + "/Data/Deep");

  // A loop, a reparse folder, a missing link, and 256 names without a live folder.
  const std::uint64_t a = 960 | 1ull << 48, b = 961 | 1ull << 48, r = 962 | 1ull << 48;
  ASSERT_TRUE(history.record(a, u"A", b, 0x10));
  ASSERT_TRUE(history.record(b, u"B", a, 0x10));
  ASSERT_TRUE(history.record(r, u"R", f.data.value(), 0x10 | 0x400));
  // Each folder names the next as its parent: 2000 to 2001 and so on up to 2299, whose parent 2300
  // was never recorded. At 300 links the chain is longer than the 256 names allowed.
  for (std::uint64_t i = 0; i < 300; ++i) ASSERT_TRUE(history.record((2000 + i) | 1ull << 48, u"n", (2001 + i) | 1ull << 48, 0x10));
  // The casts give the list a single element type; uint64_t and unsigned long long can be
  // different types, and the list would then not compile. Record 970 was never put in the history.
  for (std::uint64_t reference : {a, r, std::uint64_t(970 | 1ull << 48), std::uint64_t(2000 | 1ull << 48)}) {
    auto refused = acc::resolve_journal_paths(history, source, m, reference);
    ASSERT_FALSE(refused) << reference;
    EXPECT_EQ(refused.error(), "file-search:journal");
  }
}

TEST(VolumeJournal, HistoryKeepsTheLastNameWithinItsLimits) {
  acc::DirectoryHistory history;
  ASSERT_TRUE(history.record(100, u"first", 5, 0x10));
  ASSERT_TRUE(history.record(100, u"second", 7, 0x10));
  EXPECT_EQ(history.size(), 1u);
  EXPECT_EQ(history.find(100)->name, u"second");
  EXPECT_EQ(history.find(100)->parent, 7u);
  // A name with a colon or a parent step is no plain folder name and would change the meaning of a
  // path built from it.
  EXPECT_FALSE(history.record(101, u"a:b", 5, 0x10));
  EXPECT_FALSE(history.record(101, u"..", 5, 0x10));

  acc::DirectoryHistory many;
  for (std::uint64_t i = 0; i < acc::kMaxHistoryFolders; ++i) ASSERT_TRUE(many.record(1000 + i, u"d", 5, 0x10)) << i;
  // The history is full, so a new folder is refused, while the next line replaces an entry and
  // needs no room.
  EXPECT_FALSE(many.record(5000000, u"d", 5, 0x10));
  EXPECT_TRUE(many.record(1000, u"renamed", 5, 0x10));  // a folder already there still changes

  // 574 bytes per folder of 255 units: the size bound comes first.
  acc::DirectoryHistory big;
  const std::u16string long_name(255, u'x');
  std::size_t kept = 0;
  while (big.record(kept + 1, long_name, 5, 0x10)) ++kept;
  // A name of 255 units takes 510 bytes, which leaves 64 of the 574 for the folder itself. The
  // division rounds down, as a folder that fits only in part is refused.
  EXPECT_EQ(kept, acc::kMaxHistoryCost / 574);
}

}  // namespace

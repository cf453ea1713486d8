/*
 * Drives upload sessions that take a Word package in chunks and publish it as a .docx file. Begin
 * opens a hidden partial file, append adds bytes at the next free offset, and finalize checks the
 * package and publishes it under a free name. The fixture ties the sessions to a temporary home
 * and to a clock moved by hand, so deadlines pass without waiting. Results are compared as plain
 * strings through verdict(), either a path or an error code. Since an open session blocks another
 * begin, tests discard the one they hold before opening the next.
 */
#include "native_runtime/pdf/docx_write/pdf_to_word_sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "native_runtime/pdf/docx_support/docx_support.h"
#include "support/file_text.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace native_runtime::pdf::docx_write;
using test_support::folder_names;

// The codes are spelled out here instead of being taken from the sessions, so changing one there
// fails these tests.
const std::string kInvalid = "pdf-to-word:output-invalid";
// Used for sizes out of range on either side: a declared size of 99 bytes and an empty chunk get
// this code as well as sizes that are too big.
const std::string kLarge = "pdf-to-word:output-large";
const std::string kPath = "pdf-to-word:output-path";
const std::string kName = "pdf-to-word:output-name";
// The answer for an id that can't be used now: one that was never issued, one whose session has
// ended, or one whose finalize is already running.
const std::string kSessionCode = "pdf-to-word:session";
// The answer for a session past its deadline that nothing has cleared yet, and for a finalize
// whose session was discarded while the package was being checked.
const std::string kCancelledCode = "pdf-to-word:cancelled";
const std::string kBusyCode = "pdf-to-word:busy";

// Flattens a result to one string so that success and refusal can share one EXPECT_EQ: the error
// code on failure, the value itself for a string result, and "accepted" for other types.
template <class T>
std::string verdict(const base::Result<T>& r) {
  if (!r) return r.error();
  // The choice has to be made at compile time, because returning *r would not compile for results
  // that hold no string.
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return "accepted";
  }
}

// The span borrows the text and copies nothing. A temporary such as bytes_of(std::string(90, 'x'))
// lives to the end of the full expression, which covers the call it is passed to, but the span
// must not be stored. A literal loses its terminating zero: "abc" gives 3 bytes.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An id is 48 lower-case hex digits. It becomes part of the partial's file name, so it must hold
// no separator or dot.
bool is_session_id(const std::string& id) {
  return id.size() == 48 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A whole package uploaded and its finalize started on another thread,
// held inside it once the package is checked, until result() lets it go.
class HeldFinalize {
 public:
  // Returns only once the finalize thread has reached the check hook, so whatever the test calls
  // next is sure to land in the middle of the finalize. If begin or append fails, no thread is
  // started and started() stays false, which is why the tests assert it first.
  HeldFinalize(PdfToWordSessions& sessions, const fs::path& folder, const std::string& package) {
    auto begun = sessions.begin_pdf_to_word_session(folder.native(), "report.docx", package.size());
    if (!begun || !sessions.append_pdf_to_word_session(*begun, 0, bytes_of(package))) return;
    id = *begun;
    // The hook is installed before the thread starts, otherwise the finalize could run past the
    // check without stopping. Sharing the future makes the lambda copyable, which capturing a
    // plain std::future would not.
    sessions.set_check_hook([this, released = release_.get_future().share()] {
      checking_.set_value();
      released.wait();
    });
    // The async policy is needed: a deferred task would not run until get(), and the wait below
    // would never end. The thread reads id through this, so id is set before this point.
    finalized_ = std::async(std::launch::async, [&sessions, this] { return sessions.finalize_pdf_to_word_session(id); });
    checking_.get_future().wait();
  }
  ~HeldFinalize() {
    if (finalized_.valid()) release_.set_value();  // the finalize must end before this goes
  }
  // Also false once result() has been called, because get() leaves the future without a state.
  bool started() const { return finalized_.valid(); }
  // Can be called once: a second set_value() on the same promise throws. After get() the future is
  // no longer valid, which tells the destructor that the release has already been given.
  base::Result<std::string> result() {
    release_.set_value();
    return finalized_.get();
  }

  std::string id;

 private:
  // The promises are declared before the future, so the future is destroyed first. A future from
  // std::async waits for its task in its destructor, so the thread has ended before the promises
  // it uses go away.
  std::promise<void> checking_, release_;
  std::future<base::Result<std::string>> finalized_;
};

// Members are destroyed in reverse order, so the sessions go before the env they refer to, and the
// env before the clock it points at. The constructor body builds both after the home and clock
// exist. The output folder is not created here; begin makes it.
class PdfToWordSessionsTest : public ::testing::Test {
 protected:
  PdfToWordSessionsTest() {
    auto options = home.env_options();
    options.clock = &clock;
    env = std::make_unique<os::SystemEnv>(std::move(options));
    sessions = std::make_unique<PdfToWordSessions>(*env);
  }

  // One whole upload in two chunks: the published path or the error.
  std::string upload(const std::string& package, const std::string& name = "report.docx") {
    auto id = sessions->begin_pdf_to_word_session(folder.native(), name, package.size());
    if (!id) return id.error();
    // For an odd size the second chunk is the longer one: 101 bytes are sent as 50 at offset 0 and
    // 51 at offset 50.
    const std::size_t half = package.size() / 2;
    if (auto a = sessions->append_pdf_to_word_session(*id, 0, bytes_of(package).first(half)); !a) return a.error();
    if (auto b = sessions->append_pdf_to_word_session(*id, half, bytes_of(package).subspan(half)); !b) {
      return b.error();
    }
    return verdict(sessions->finalize_pdf_to_word_session(*id));
  }
  // Matches on the prefix alone, so a partial is found whichever session it belongs to.
  std::vector<std::string> partials() const {
    std::vector<std::string> out;
    for (const auto& name : folder_names(folder)) {
      if (name.starts_with(".plovarix-docx-")) out.push_back(name);
    }
    return out;
  }

  test_support::TempHome home{"pdf-to-word"};
  test_support::ManualClock clock;
  std::unique_ptr<os::SystemEnv> env;
  std::unique_ptr<PdfToWordSessions> sessions;
  const fs::path folder = home.documents() / "out";
  const std::string package = docx_test::zip_bytes(docx_test::minimal_package());
};

TEST(DocxOutputName, Table) {
  struct Case {
    std::string name;
    std::string expected;  // the stem, or the refusal
  };
  // The extension must be exactly ".docx", and the stem must not be empty or end in a blank or a
  // dot. Device names are refused in either letter case and up to the first dot, so
  // "con.report.docx" fails while "COM10" and "CONSOLE" pass as longer words. A stem of 400
  // letters passes and 401 fails. Some literals are split after a hex escape because the following
  // "b" is itself a hex digit and would be read as part of the escape.
  const Case cases[] = {
      {"Report.docx", "Report"},
      {"Report.DOCX", kName},
      {".docx", kName},
      {"a .docx", kName},
      {"a..docx", kName},
      {"a:b.docx", kName},
      {"a/b.docx", kName},
      {"a\\b.docx", kName},
      {"a*b.docx", kName},
      {"a\x01" "b.docx", kName},
      {"a\xC2\x85" "b.docx", kName},  // U+0085, a C1 control
      {"CON.docx", kName},
      {"con.report.docx", kName},
      {"com0.docx", kName},
      {"com1.docx", kName},
      {"lpt9.report.docx", kName},
      {"COM10.docx", "COM10"},
      {"CONSOLE.docx", "CONSOLE"},
      {".hidden.docx", ".hidden"},
      {"résumé 2024.docx", "résumé 2024"},
      {std::string(400, 'a') + ".docx", std::string(400, 'a')},
      {std::string(401, 'a') + ".docx", kName},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(validate_docx_output_name(c.name)), c.expected) << c.name;
}

// The free name is found by counting up from _1 after the plain name. Each finalize also has to
// give up its session, or the next upload would be refused as busy.
TEST_F(PdfToWordSessionsTest, UploadsArePublishedUnderFreeNames) {
  EXPECT_EQ(upload(package), (folder / "report.docx").string());
  EXPECT_EQ(upload(package), (folder / "report_1.docx").string());
  EXPECT_EQ(upload(package), (folder / "report_2.docx").string());
  // Equal content shows that the two chunks were joined in order with nothing lost between them.
  EXPECT_EQ(test_support::read_text(folder / "report_1.docx"), package);
  EXPECT_TRUE(partials().empty());
  EXPECT_EQ(sessions->size(), 0u);
}

// The partial exists as soon as begin returns, before any chunk, and discard removes it together
// with the session.
TEST_F(PdfToWordSessionsTest, ThePartialIsAPrivateHiddenFile) {
  auto id = sessions->begin_pdf_to_word_session(folder.native(), "report.docx", package.size());
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(is_session_id(*id)) << *id;
  const fs::path partial = folder / (".plovarix-docx-" + *id + ".partial");
  struct stat info {};
  // lstat looks at the entry itself, so a link in place of the file would not be followed to its
  // target.
  ASSERT_EQ(::lstat(partial.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  sessions->discard_pdf_to_word_session(*id);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(sessions->size(), 0u);
}

// A declared size may run from 100 bytes to 67108864, which is 64 MiB, both ends included. A
// refused name or size must not even create the output folder.
TEST_F(PdfToWordSessionsTest, NamesAndSizesAreJudgedBeforeAnythingIsMade) {
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session(folder.native(), "CON.docx", 1000)), kName);
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session(folder.native(), "report.DOCX", 1000)), kName);
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session(folder.native(), "report.docx", 99)), kLarge);
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session(folder.native(), "report.docx", 67108865)), kLarge);
  EXPECT_FALSE(fs::exists(folder));
  for (const std::uint64_t size : {100ull, 67108864ull}) {
    auto id = sessions->begin_pdf_to_word_session(folder.native(), "report.docx", size);
    ASSERT_TRUE(id) << size << ": " << id.error();
    // Without this the second size would be refused as busy instead of being judged.
    sessions->discard_pdf_to_word_session(*id);
  }
}

TEST_F(PdfToWordSessionsTest, Chunks) {
  auto id = sessions->begin_pdf_to_word_session(folder.native(), "report.docx", 67108864);
  ASSERT_TRUE(id);
  // 2097152 bytes, or 2 MiB, is the largest chunk taken; the next check sends one byte more. A
  // full 64 MiB upload therefore needs at least 32 chunks.
  const std::string chunk(2097152, 'x');
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*id, 0, bytes_of(chunk))), "accepted");
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*id, 2097152, bytes_of(chunk + "x"))), kLarge);
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*id, 2097152, {})), kLarge);
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*id, 0, bytes_of("abc"))), kInvalid);  // the same offset
  // An offset must equal the bytes already held, here 2097152. One byte beyond would leave a gap,
  // just as offset 0 would overwrite what was sent.
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*id, 2097153, bytes_of("abc"))), kInvalid);
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(std::string(48, 'a'), 0, bytes_of("abc"))), kSessionCode);
  sessions->discard_pdf_to_word_session(*id);

  // Past the expected size.
  auto small = sessions->begin_pdf_to_word_session(folder.native(), "report.docx", 100);
  ASSERT_TRUE(small);
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*small, 0, bytes_of(std::string(90, 'x')))), "accepted");
  // 90 + 11 = 101 is over the declared 100. The refusal leaves the session usable with its 90
  // bytes intact, so the 10 bytes that fit are accepted next.
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*small, 90, bytes_of(std::string(11, 'x')))), kInvalid);
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*small, 90, bytes_of(std::string(10, 'x')))), "accepted");
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*small, 100, bytes_of("x"))), kInvalid);
  sessions->discard_pdf_to_word_session(*small);
}

// The deadline is 600000 ms, ten minutes after begin. At 599999 ms the first session still blocks
// a new one; one more millisecond frees the slot.
TEST_F(PdfToWordSessionsTest, OneSessionAtATimeUntilItsDeadline) {
  auto first = sessions->begin_pdf_to_word_session(folder.native(), "report.docx", package.size());
  ASSERT_TRUE(first);
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session(folder.native(), "other.docx", package.size())), kBusyCode);
  clock.advance(std::chrono::milliseconds(599999));
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session(folder.native(), "other.docx", package.size())), kBusyCode);
  clock.advance(std::chrono::milliseconds(1));
  // At the deadline the session reads as cancelled, however recently it was used.
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*first, 0, bytes_of(package))), kCancelledCode);
  EXPECT_EQ(verdict(sessions->finalize_pdf_to_word_session(*first)), kCancelledCode);
  // Being refused as cancelled does not clean up: the old partial stays until something clears the
  // session, here the next begin.
  ASSERT_EQ(partials().size(), 1u);
  auto second = sessions->begin_pdf_to_word_session(folder.native(), "other.docx", package.size());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(partials(), std::vector<std::string>{".plovarix-docx-" + *second + ".partial"});
  // The new begin removed the expired session, so its id is now unknown and the code changes from
  // cancelled to session.
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*first, 0, bytes_of(package))), kSessionCode);
  sessions->discard_pdf_to_word_session(*second);
}

TEST_F(PdfToWordSessionsTest, TheExpiryTaskDiscardsAnAbandonedSession) {
  auto id = sessions->begin_pdf_to_word_session(folder.native(), "report.docx", package.size());
  ASSERT_TRUE(id);
  // This arms a task for the deadline and discards nothing yet, as the partial still present at
  // 599000 ms shows.
  sessions->expire_pdf_to_word_session(*id);
  clock.advance(std::chrono::milliseconds(599000));
  EXPECT_EQ(partials().size(), 1u);
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(partials().empty());
  EXPECT_EQ(sessions->size(), 0u);
  // The task removed the session altogether, so the id reads as unknown, unlike an expired session
  // that was merely left in place.
  EXPECT_EQ(verdict(sessions->finalize_pdf_to_word_session(*id)), kSessionCode);
  // A finished session's expiry finds nothing.
  EXPECT_EQ(upload(package), (folder / "report.docx").string());
}

// One byte is held back, so the upload is shorter than declared. Finalize uses up the session even
// when it fails: the missing byte can't be sent afterwards, and a retry needs a new begin.
TEST_F(PdfToWordSessionsTest, AFailedFinalizeEndsTheSession) {
  auto id = sessions->begin_pdf_to_word_session(folder.native(), "report.docx", package.size());
  ASSERT_TRUE(id);
  ASSERT_TRUE(sessions->append_pdf_to_word_session(*id, 0, bytes_of(package).first(package.size() - 1)));
  EXPECT_EQ(verdict(sessions->finalize_pdf_to_word_session(*id)), kInvalid);
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(*id, package.size() - 1, bytes_of("x"))), kSessionCode);
  EXPECT_EQ(verdict(sessions->finalize_pdf_to_word_session(*id)), kSessionCode);
  EXPECT_TRUE(folder_names(folder).empty());
  sessions->discard_pdf_to_word_session(*id);  // a finished session: nothing happens
}

// The extra macro entry is the one difference from the package other tests publish, so it alone
// causes the refusal.
TEST_F(PdfToWordSessionsTest, ARefusedPackageLeavesNothing) {
  docx_test::Package macro = docx_test::minimal_package();
  macro.add("word/vbaProject.bin", "macro");
  EXPECT_EQ(upload(docx_test::zip_bytes(macro)), kInvalid);
  EXPECT_TRUE(folder_names(folder).empty());
  EXPECT_EQ(sessions->size(), 0u);
}

// The discard arrives after the check has begun but before publishing. Finalize must notice it
// once released, so it reports cancelled and leaves neither a partial nor a published file.
TEST_F(PdfToWordSessionsTest, ADiscardWhileThePackageIsCheckedWins) {
  HeldFinalize held(*sessions, folder, package);
  ASSERT_TRUE(held.started());
  sessions->discard_pdf_to_word_session(held.id);
  EXPECT_EQ(verdict(held.result()), kCancelledCode);
  EXPECT_TRUE(folder_names(folder).empty());
}

// A running finalize owns the session. Later calls with the same id are turned away at once
// without waiting for the check, and the first finalize still publishes normally.
TEST_F(PdfToWordSessionsTest, ASecondFinalizeWhileTheFirstChecksLeavesItAlone) {
  HeldFinalize held(*sessions, folder, package);
  ASSERT_TRUE(held.started());
  EXPECT_EQ(verdict(sessions->finalize_pdf_to_word_session(held.id)), kSessionCode);
  EXPECT_EQ(verdict(sessions->append_pdf_to_word_session(held.id, package.size(), bytes_of("x"))), kSessionCode);
  EXPECT_EQ(verdict(held.result()), (folder / "report.docx").string());
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"report.docx"});
}

// Name and size are valid in these calls, so the folder alone decides. A path must be absolute,
// lie in a permitted place and not pass through a link.
TEST_F(PdfToWordSessionsTest, Folders) {
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session("relative/out", "report.docx", 1000)), kPath);
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session("", "report.docx", 1000)), kPath);
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session((home.outside() / "out").native(), "report.docx", 1000)),
            kPath);
  // The link points to a folder that would be allowed by itself, so the refusals come from the
  // link and not from where it leads.
  fs::create_directories(home.documents() / "real");
  fs::create_directory_symlink(home.documents() / "real", home.documents() / "link");
  EXPECT_EQ(verdict(sessions->begin_pdf_to_word_session((home.documents() / "link").native(), "report.docx", 1000)),
            kPath);
  EXPECT_EQ(
      verdict(sessions->begin_pdf_to_word_session((home.documents() / "link" / "below").native(), "report.docx", 1000)),
      kPath);
  // The refusal must come before folders are made, or "below" would have been created through the
  // link.
  EXPECT_FALSE(fs::exists(home.documents() / "real" / "below"));
  // A missing folder is made.
  const fs::path deep = home.downloads() / "a" / "b";
  auto id = sessions->begin_pdf_to_word_session(deep.native(), "report.docx", 1000);
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(fs::is_directory(deep));
  sessions->discard_pdf_to_word_session(*id);
}

// Files that were there before any session count as taken names, so the upload moves on to _2 and
// their contents stay as they were.
TEST_F(PdfToWordSessionsTest, PublishingNeverReplacesAFile) {
  fs::create_directories(folder);
  test_support::write_text(folder / "report.docx", "mine");
  test_support::write_text(folder / "report_1.docx", "mine too");
  EXPECT_EQ(upload(package), (folder / "report_2.docx").string());
  EXPECT_EQ(test_support::read_text(folder / "report.docx"), "mine");
  EXPECT_EQ(test_support::read_text(folder / "report_1.docx"), "mine too");
}

}  // namespace

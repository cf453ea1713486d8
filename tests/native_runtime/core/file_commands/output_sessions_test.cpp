/*
 * Exercises two kinds of chunked output session, PDF enhancement and icon archive, from opening
 * through appending to discarding or taking. Opening returns a numeric id and puts a hidden
 * partial file in the target folder; appends then grow that file up to a fixed limit. A discard
 * removes a PDF partial, while a take hands the session's record to the caller. The fixture shares
 * one OutputSessions between its helpers and lists the ids they open, so a test that ends a PDF
 * session itself also drops its id from the list.
 */
#include "native_runtime/core/file_commands/output_sessions.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "native_runtime/core/data_folder/test_home.h"
#include "os/process.h"

namespace {

using namespace native_runtime::core::file_commands;
using core_test::read_text;
using core_test::TestHome;
using core_test::write_text;
namespace fs = std::filesystem;

// env_ comes from the base fixture, which is constructed first, so sessions_ can be built from it
// in its member initialiser.
class OutputSessionsTest : public TestHome {
 protected:
  // Sessions are ended before the base class tears down the environment they use. Results are
  // ignored because a test may have ended a session already, as the canonical-folder test does
  // with its icon id.
  void TearDown() override {
    for (auto id : pdf_ids_) base::ignore_result(sessions_.discard_pdf_enhance_write(id), "cleanup after the test");
    for (auto id : icon_ids_) (void)sessions_.take_icon_archive_write_session(id);
    TestHome::TearDown();
  }
  // Opens a session expecting 3 pages, a value the size-limit test reads back. A failed opening is
  // recorded as a test failure and returns 0, which is also a real first id, so callers cannot
  // tell failure from the return value.
  std::uint64_t begin_pdf(const fs::path& dir, const std::string& name = "out.pdf") {
    auto id = sessions_.begin_pdf_enhance_write(dir.string(), name, 3);
    EXPECT_TRUE(id) << id.error();
    if (id) pdf_ids_.push_back(*id);
    return id.value_or(0);
  }
  std::uint64_t begin_icon(const fs::path& dir) {
    auto id = sessions_.begin_icon_archive_write(dir.string(), "icons.zip");
    EXPECT_TRUE(id) << id.error();
    if (id) icon_ids_.push_back(*id);
    return id.value_or(0);
  }
  std::vector<std::uint64_t> pdf_ids_, icon_ids_;
  OutputSessions sessions_{env_};
};

TEST_F(OutputSessionsTest, FirstIdsAreZero) {
  // A service of its own, whose tables are still untouched.
  OutputSessions fresh(env_);
  auto pdf = fresh.begin_pdf_enhance_write(documents().string(), "a.pdf", 1);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(*pdf, 0u);
  auto icon = fresh.begin_icon_archive_write(documents().string(), "a.zip");
  ASSERT_TRUE(icon) << icon.error();
  // The PDF session opened first does not use up an icon number: each kind counts from 0 on its
  // own.
  EXPECT_EQ(*icon, 0u);
  // These ids belong to the local service and are not in the fixture's lists, so the test has to
  // end them here.
  EXPECT_TRUE(fresh.discard_pdf_enhance_write(*pdf));
  EXPECT_TRUE(fresh.take_icon_archive_write_session(*icon));
}

TEST_F(OutputSessionsTest, PartialFilesAreHiddenInTheCanonicalFolder) {
  fs::create_directories(documents() / "Real");
  fs::create_symlink(documents() / "Real", documents() / "link");
  // Both the link and the trailing "." have to disappear from the directory the session works in.
  const auto pdf = begin_pdf(documents() / "link" / ".");
  const auto icon = begin_icon(documents() / "link");
  const std::string pid = std::to_string(::getpid());
  // The process id keeps names from two running processes apart, and the session id those within
  // one. Id 0 in process 4321 gives ".plovarix-pdf-enhance-4321-0.part".
  EXPECT_EQ(pdf_enhance_partial_name(pdf), ".plovarix-pdf-enhance-" + pid + "-" + std::to_string(pdf) + ".part");
  EXPECT_EQ(icon_archive_partial_name(icon), ".plovarix-icon-" + pid + "-" + std::to_string(icon) + ".part");
  EXPECT_TRUE(fs::exists(documents() / "Real" / pdf_enhance_partial_name(pdf)));
  EXPECT_TRUE(fs::exists(documents() / "Real" / icon_archive_partial_name(icon)));

  auto session = sessions_.take_icon_archive_write_session(icon);
  ASSERT_TRUE(session);
  // The existence checks above would also pass for a file reached through the link. Paths compare
  // by their text, so this is the line that proves the stored directory was resolved.
  EXPECT_EQ(session->directory, documents() / "Real");
  EXPECT_EQ(session->partial_path, documents() / "Real" / icon_archive_partial_name(icon));
  EXPECT_EQ(session->file_name, "icons.zip");
  // A take works once. It retires the id, so a second take and a later append both fail.
  EXPECT_FALSE(sessions_.take_icon_archive_write_session(icon));
  EXPECT_EQ(sessions_.append_icon_archive_chunk(icon, {1}).error(), "Icon archive write session is unavailable");
}

TEST_F(OutputSessionsTest, NewFoldersAreCreated) {
  const auto id = begin_pdf(documents() / "new" / "pdfs");
  EXPECT_TRUE(fs::exists(documents() / "new" / "pdfs" / pdf_enhance_partial_name(id)));
  // The returned id is not needed, since the helper itself records a failed opening and registers
  // the session for teardown.
  begin_icon(downloads() / "new-icons");
  EXPECT_TRUE(fs::is_directory(downloads() / "new-icons"));
}

TEST_F(OutputSessionsTest, PdfEnhanceOpeningChecks) {
  write_text(documents() / "file", "x");
  fs::create_directories(outside_ / "target");
  fs::create_symlink(outside_ / "target", documents() / "escape");
  struct Case {
    std::string directory;
    std::string name;
    std::uint32_t pages;
    std::string expected;
  };
  // The explicit length keeps the NUL byte in the string; without it the text would end before the
  // NUL.
  const std::string nul_dir = documents().string() + std::string("\0x", 2);
  // The first row is wrong in both folder and page count and reports the page count, so that check
  // comes first. The same folder with 1 page reports the path instead. Counts of 0 and 101 are
  // both refused under one code. CON.pdf is a Windows device name and is refused on this platform
  // too.
  const std::vector<Case> cases = {
      {nul_dir, "a.pdf", 0, "pdf-enhance:too-many-pages"},
      {documents().string(), "a.pdf", 101, "pdf-enhance:too-many-pages"},
      {documents().string(), "a.pdf", 4294967295u, "pdf-enhance:too-many-pages"},
      {nul_dir, "a.pdf", 1, "pdf-enhance:output-path"},
      {documents().string(), "CON.pdf", 1, "pdf-enhance:output-path"},
      {documents().string(), "../a.pdf", 1, "pdf-enhance:output-path"},
      {(outside_ / "x").string(), "a.pdf", 1, "pdf-enhance:output-path"},
      {(documents() / "escape").string(), "a.pdf", 1, "pdf-enhance:output-path"},
      {(documents() / "file").string(), "a.pdf", 1, "pdf-enhance:output-path"},
  };
  for (const auto& c : cases) {
    auto id = sessions_.begin_pdf_enhance_write(c.directory, c.name, c.pages);
    ASSERT_FALSE(id) << c.directory;
    EXPECT_EQ(id.error(), c.expected) << c.directory << " " << c.name;
  }
  // A refusal must come before anything is created, whether the folder is named directly or
  // reached through the "escape" link.
  EXPECT_FALSE(fs::exists(outside_ / "x"));
  EXPECT_TRUE(fs::is_empty(outside_ / "target"));
  // 100 pages is the highest accepted count. This opening bypasses begin_pdf, so its id is
  // registered by hand.
  auto hundred = sessions_.begin_pdf_enhance_write(documents().string(), "a.pdf", 100);
  ASSERT_TRUE(hundred);
  pdf_ids_.push_back(*hundred);
}

TEST_F(OutputSessionsTest, AtMostFourPdfEnhanceSessions) {
  for (int i = 0; i < 4; ++i) begin_pdf(documents());
  // The fifth opening fails while four are live. Discarding one frees its place, and the next
  // opening succeeds.
  EXPECT_EQ(sessions_.begin_pdf_enhance_write(documents().string(), "a.pdf", 1).error(), "pdf-enhance:enhancement-failed");
  ASSERT_TRUE(sessions_.discard_pdf_enhance_write(pdf_ids_.front()));
  pdf_ids_.erase(pdf_ids_.begin());
  begin_pdf(documents());
}

TEST_F(OutputSessionsTest, PdfEnhanceAppendsAndDiscards) {
  const auto id = begin_pdf(documents());
  const fs::path partial = documents() / pdf_enhance_partial_name(id);
  // An empty chunk and an unknown id give the same error code.
  EXPECT_EQ(sessions_.append_pdf_enhance_chunk(id, {}).error(), "pdf-enhance:enhancement-failed");
  EXPECT_EQ(sessions_.append_pdf_enhance_chunk(999'999, {1}).error(), "pdf-enhance:enhancement-failed");
  ASSERT_TRUE(sessions_.append_pdf_enhance_chunk(id, {'%', 'P'}));
  ASSERT_TRUE(sessions_.append_pdf_enhance_chunk(id, {'D', 'F'}));
  // The partial is read while the session is still open, so an append must have reached the file
  // by the time it returns, in call order.
  EXPECT_EQ(read_text(partial), "%PDF");

  ASSERT_TRUE(sessions_.discard_pdf_enhance_write(id));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(sessions_.discard_pdf_enhance_write(id).error(), "pdf-enhance:enhancement-failed");
  pdf_ids_.clear();

  // A partial file deleted from outside still discards cleanly.
  const auto other = begin_pdf(documents());
  fs::remove(documents() / pdf_enhance_partial_name(other));
  EXPECT_TRUE(sessions_.discard_pdf_enhance_write(other));
  // The id is retired even though there was no file left to remove.
  EXPECT_EQ(sessions_.discard_pdf_enhance_write(other).error(), "pdf-enhance:enhancement-failed");
  pdf_ids_.clear();
}

TEST_F(OutputSessionsTest, PdfEnhanceStopsAtOneHundredMebibytes) {
  const auto id = begin_pdf(documents());
  // The limit is 100 * 1024 * 1024 = 104,857,600 bytes. This chunk stops one byte short, the next
  // reaches the limit exactly, and the third is refused without changing the file.
  ASSERT_TRUE(sessions_.append_pdf_enhance_chunk(id, std::vector<std::uint8_t>(104'857'600 - 1, 'x')));
  ASSERT_TRUE(sessions_.append_pdf_enhance_chunk(id, {'y'}));
  EXPECT_EQ(sessions_.append_pdf_enhance_chunk(id, {'z'}).error(), "pdf-enhance:output-too-large");
  EXPECT_EQ(fs::file_size(documents() / pdf_enhance_partial_name(id)), 104'857'600u);
  auto session = sessions_.take_pdf_enhance_write_session(id);
  ASSERT_TRUE(session);
  // The count covers accepted bytes only; the refused "z" is not in it.
  EXPECT_EQ(session->written, 104'857'600u);
  EXPECT_EQ(session->expected_pages, 3u);
  EXPECT_EQ(session->file_name, "out.pdf");
  // The session ended by a take and not a discard, so the test deletes the partial through the
  // path it was handed.
  fs::remove(session->partial_path);
  pdf_ids_.clear();
}

TEST_F(OutputSessionsTest, AFailedPdfEnhanceAppendIsCutBack) {
  const auto id = begin_pdf(documents());
  ASSERT_TRUE(sessions_.append_pdf_enhance_chunk(id, std::vector<std::uint8_t>(1000, 'a')));
  // A file-size limit makes the next write stop part-way.
  ::signal(SIGXFSZ, SIG_IGN);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write fails with an error that the append can handle.
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limited = saved;
  // Only the soft limit drops, so it can be raised again afterwards. The file holds 1000 bytes,
  // which leaves room for just 500 of the next 1000.
  limited.rlim_cur = 1500;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto failed = sessions_.append_pdf_enhance_chunk(id, std::vector<std::uint8_t>(1000, 'b'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit is already restored here, because a failing ASSERT returns at once and would leave
  // the limit in force for later tests.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "pdf-enhance:enhancement-failed");
  const fs::path partial = documents() / pdf_enhance_partial_name(id);
  EXPECT_EQ(fs::file_size(partial), 1000u);
  // The session stays usable after the failure. The "c" must land directly after the 1000 "a"
  // bytes; without the cut, stray "b" bytes would sit between them.
  ASSERT_TRUE(sessions_.append_pdf_enhance_chunk(id, {'c'}));
  EXPECT_EQ(read_text(partial), std::string(1000, 'a') + "c");
}

TEST_F(OutputSessionsTest, IconArchiveOpeningChecks) {
  write_text(documents() / "file", "x");
  fs::create_directories(outside_ / "target");
  fs::create_symlink(outside_ / "target", documents() / "escape");
  struct Case {
    std::string directory;
    std::string name;
    std::string expected;
  };
  // The causes have separate messages here, where the PDF side folds path faults into one code.
  // Error 20 is ENOTDIR, given both when a plain file is the target and when it is a parent of the
  // target.
  const std::vector<Case> cases = {
      {documents().string() + std::string("\0x", 2), "a.zip", "Invalid icon archive output directory"},
      {documents().string(), "a.png", "Icon archive file must use .zip"},
      {documents().string(), "x/a.zip", "Icon archive file name must not contain a path"},
      {(outside_ / "x").string(), "a.zip", "Path outside allowed directories"},
      {(documents() / "escape").string(), "a.zip", "Path outside allowed directories"},
      {(documents() / "file").string(), "a.zip",
       "Failed to create icon output directory: Not a directory (os error 20)"},
      {(documents() / "file" / "sub").string(), "a.zip",
       "Failed to create icon output directory: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto id = sessions_.begin_icon_archive_write(c.directory, c.name);
    ASSERT_FALSE(id) << c.directory;
    EXPECT_EQ(id.error(), c.expected) << c.directory;
  }
  EXPECT_FALSE(fs::exists(outside_ / "x"));
  EXPECT_TRUE(fs::is_empty(outside_ / "target"));
}

TEST_F(OutputSessionsTest, IconArchiveAcceptsExactlyThirtyTwoMebibytes) {
  const auto id = begin_icon(documents());
  EXPECT_EQ(sessions_.append_icon_archive_chunk(id, {}).error(), "Icon archive chunk is empty");
  // The limit is 32 * 1024 * 1024 = 33,554,432 bytes. The last two bytes arrive as one chunk that
  // fits exactly.
  ASSERT_TRUE(sessions_.append_icon_archive_chunk(id, std::vector<std::uint8_t>(33'554'432 - 2, 'x')));
  ASSERT_TRUE(sessions_.append_icon_archive_chunk(id, {'y', 'z'}));
  EXPECT_EQ(sessions_.append_icon_archive_chunk(id, {'!'}).error(), "Icon archive exceeds the 32 MB limit");
  const fs::path partial = documents() / icon_archive_partial_name(id);
  EXPECT_EQ(fs::file_size(partial), 33'554'432u);
  fs::remove(partial);
  // The session is full, yet the missing file is what gets reported. The append inspects the file
  // on disk before it judges the limit.
  EXPECT_EQ(sessions_.append_icon_archive_chunk(id, {'!'}).error(),
            "Cannot inspect icon archive: No such file or directory (os error 2)");
}

TEST_F(OutputSessionsTest, IconArchiveAppendsToOneSessionAreSerialised) {
  const auto id = begin_icon(documents());
  constexpr std::size_t kChunk = 1000;
  // Leaves room for exactly one more chunk of 1000 bytes. If the size check and the write were not
  // one step, several threads could see the same free room and overshoot.
  ASSERT_TRUE(sessions_.append_icon_archive_chunk(id, std::vector<std::uint8_t>(33'554'432 - kChunk, 'x')));
  // Only one of the racing appends fits under the limit.
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (sessions_.append_icon_archive_chunk(id, std::vector<std::uint8_t>(kChunk, static_cast<std::uint8_t>('a' + i))))
        ++succeeded;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 1);
  EXPECT_EQ(fs::file_size(documents() / icon_archive_partial_name(id)), 33'554'432u);
}

TEST_F(OutputSessionsTest, PdfEnhanceAppendsFromManyThreadsKeepWholeChunks) {
  const auto id = begin_pdf(documents());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k)
        EXPECT_TRUE(sessions_.append_pdf_enhance_chunk(id, std::vector<std::uint8_t>(4096, static_cast<std::uint8_t>('a' + i))));
    });
  for (auto& t : threads) t.join();
  const std::string content = read_text(documents() / pdf_enhance_partial_name(id));
  ASSERT_EQ(content.size(), 8u * 20u * 4096u);
  // Chunks may arrive in any order, but each aligned block of 4096 bytes must repeat its own first
  // letter. A mixed block would mean two appends were interleaved.
  for (std::size_t at = 0; at < content.size(); at += 4096)
    EXPECT_EQ(content.compare(at, 4096, std::string(4096, content[at])), 0) << at;
}

}  // namespace

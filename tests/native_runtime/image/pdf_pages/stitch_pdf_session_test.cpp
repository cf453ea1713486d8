// Stitched PDF pages kept in private session folders under the temporary
// folder of a temporary home.
#include "native_runtime/image/pdf_pages/stitch_pdf_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "native_runtime/image/page_session_fixtures.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace image = native_runtime::image;

// Tests the folders that hold stitched pages until a PDF is made from them: opening a session,
// storing numbered pages, discarding one session and purging them all. The first tests use the
// plain environment and compare codes, permissions and folder contents. The later ones wrap it so
// that a chosen disk call fails, and check that a failed step leaves no half-made session or page
// and that the work can be done again. The helper here reads the permission bits of an entry
// itself, without following a link.
std::uint32_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Each test gets its own home, so counts of entries below the root are not disturbed by other
// tests. The temporary folder is made in advance, but the root is left for the session code to
// create.
class StitchPdfSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home.tmp()); }

  // Answers an empty id after a failure instead of ending the test.
  std::string open_session() {
    auto session = image::create_image_stitch_pdf_session(home.env());
    EXPECT_TRUE(session) << session.error();
    return session ? session->session_id : std::string();
  }
  fs::path folder(const std::string& id) const { return root() / id; }
  fs::path root() const { return home.tmp() / "plovarix-image-stitch-pdf"; }
  static std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  test_support::TempHome home{"stitch-pdf-session"};
};

TEST_F(StitchPdfSessionTest, CreatesPrivateSessionFoldersUnderTheTemporaryFolder) {
  auto first = image::create_image_stitch_pdf_session(home.env());
  auto second = image::create_image_stitch_pdf_session(home.env());
  ASSERT_TRUE(first && second);
  // The middle number must end in two zeros, which the pattern for the other kind of session does
  // not ask for.
  EXPECT_TRUE(std::regex_match(first->session_id, std::regex(R"(\d+-\d+00-\d+)"))) << first->session_id;
  EXPECT_NE(first->session_id, second->session_id);
  EXPECT_EQ(first->directory, (root() / first->session_id).string());
  EXPECT_TRUE(fs::is_directory(first->directory));
  EXPECT_EQ(mode_of(root()), 0700u);
  // The root and the session folder are checked separately, as each must be closed to others by
  // itself.
  EXPECT_EQ(mode_of(first->directory), 0700u);
}

TEST_F(StitchPdfSessionTest, RefusesARootThatIsALink) {
  const fs::path elsewhere = home.outside() / "planted";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root());
  auto session = image::create_image_stitch_pdf_session(home.env());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "image-stitch:pdf-session-create-failed");
  // The error code is not enough: nothing may have been created behind the link before the
  // refusal.
  EXPECT_EQ(entries(elsewhere), 0u);
}

TEST_F(StitchPdfSessionTest, StoresPagesUnderFourDigitNames) {
  const std::string id = open_session();
  const auto png = image_test::small_png();
  auto path = image::write_image_stitch_pdf_page_file(home.env(), id, 12, png);
  ASSERT_TRUE(path) << path.error();
  // Page 12 is padded to four digits, which keeps the files in page order when sorted by name.
  EXPECT_EQ(*path, (fs::canonical(folder(id)) / "page_0012.png").string());
  EXPECT_EQ(test_support::read_text(*path), std::string(png.begin(), png.end()));
  // 100 is the highest page number; 101 is refused in the next test.
  EXPECT_TRUE(image::write_image_stitch_pdf_page_file(home.env(), id, 100, png));
  EXPECT_TRUE(fs::exists(folder(id) / "page_0100.png"));
}

TEST_F(StitchPdfSessionTest, RefusesBadPagesWithNothingLeftOnDisk) {
  const std::string id = open_session();
  const auto png = image_test::small_png();
  // The cases sit right at the limits. Exactly 20 MiB passes the size check and fails later as a
  // picture, while one byte more fails at once. 16001 * 10000 = 160,010,000 pixels are just over
  // the 160 million allowed.
  const struct {
    const char* what;
    std::uint32_t page;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"page 0", 0, png},
      {"page 101", 101, png},
      {"7 bytes", 1, image_test::signature_only(7)},
      {"one byte over 20 MiB", 1, image_test::signature_only(20 * 1024 * 1024 + 1)},
      {"no signature", 1, std::vector<std::uint8_t>(64, 'x')},
      // Past the byte checks, so written, read back and deleted.
      {"signature but no PNG, exactly 20 MiB", 1, image_test::signature_only(20 * 1024 * 1024)},
      {"over 160 million pixels", 2, image_test::png_claiming(16001, 10000)},
  };
  for (const auto& c : cases) {
    auto result = image::write_image_stitch_pdf_page_file(home.env(), id, c.page, c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), "image-stitch:invalid-pdf-page") << c.what;
    // Checked within the loop, so a leftover is reported for the case that caused it. Several
    // cases also use page 1 and would otherwise meet the file of an earlier one.
    EXPECT_EQ(entries(folder(id)), 0u) << c.what;
  }
}

TEST_F(StitchPdfSessionTest, ASecondWriteOfAPageFailsAndKeepsTheFirst) {
  const std::string id = open_session();
  const auto png = image_test::small_png();
  ASSERT_TRUE(image::write_image_stitch_pdf_page_file(home.env(), id, 3, png));
  // This picture is valid as well, so the write fails because the name exists. The existing file
  // must be neither replaced nor cut short.
  auto again = image::write_image_stitch_pdf_page_file(home.env(), id, 3, image_test::png_claiming(5, 5));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "image-stitch:pdf-page-write-failed");
  EXPECT_EQ(test_support::read_text(folder(id) / "page_0003.png"), std::string(png.begin(), png.end()));
}

TEST_F(StitchPdfSessionTest, RefusesIdsThatCouldLeaveTheRoot) {
  const std::string id = open_session();
  fs::create_directories(home.tmp() / "neighbour");
  // The last id, "1-2-3", is well formed but unknown. Writing and removing both refuse it with the
  // same code as a malformed one.
  for (const std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../neighbour"),
                                id + ".x", std::string("a\\b"), std::string("a_b"), std::string(97, '1'),
                                std::string("1-2-3")}) {
    auto page = image::write_image_stitch_pdf_page_file(home.env(), bad, 1, image_test::small_png());
    ASSERT_FALSE(page) << bad;
    EXPECT_EQ(page.error(), "image-stitch:invalid-pdf-session") << bad;
    auto removed = image::remove_image_stitch_pdf_session(home.env(), bad);
    ASSERT_FALSE(removed) << bad;
    EXPECT_EQ(removed.error(), "image-stitch:invalid-pdf-session") << bad;
  }
  // A link inside the root that leads out of it.
  fs::create_directory_symlink(home.tmp() / "neighbour", root() / "leak");
  EXPECT_EQ(image::resolve_stitch_pdf_session_dir(home.env(), "leak").error(), "image-stitch:invalid-pdf-session");
  EXPECT_TRUE(fs::exists(home.tmp() / "neighbour"));
}

TEST_F(StitchPdfSessionTest, DiscardRemovesTheSessionOnce) {
  const std::string id = open_session();
  ASSERT_TRUE(image::write_image_stitch_pdf_page_file(home.env(), id, 1, image_test::small_png()));
  EXPECT_TRUE(image::remove_image_stitch_pdf_session(home.env(), id));
  EXPECT_FALSE(fs::exists(folder(id)));
  // Here a second discard is an error, unlike for PDF-to-image sessions, where it succeeds.
  // Callers cannot treat the two kinds alike.
  auto twice = image::remove_image_stitch_pdf_session(home.env(), id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "image-stitch:invalid-pdf-session");
}

TEST_F(StitchPdfSessionTest, PurgeRemovesEveryEarlierSession) {
  const std::string id = open_session();
  ASSERT_TRUE(image::write_image_stitch_pdf_page_file(home.env(), id, 1, image_test::small_png()));
  image::purge_image_stitch_pdf_sessions(home.env());
  EXPECT_FALSE(fs::exists(root()));
  // A write after the purge must fail and not quietly make the folder again for an old id.
  EXPECT_EQ(image::write_image_stitch_pdf_page_file(home.env(), id, 2, image_test::small_png()).error(),
            "image-stitch:invalid-pdf-session");
  image::purge_image_stitch_pdf_sessions(home.env());  // nothing there: no error
  // Creating a session does not depend on an existing root, so it works straight after a purge.
  EXPECT_TRUE(image::create_image_stitch_pdf_session(home.env()));
}

// Each disk step of making a session failed in turn: the create fails with
// its code and no session folder is left; the next one is made as usual.
TEST_F(StitchPdfSessionTest, AFaultWhileMakingASessionLeavesNoSessionBehind) {
  using test_support::FaultEnv;
  // Making a session opens folders at least four times. Each of these opens fails once for lack of
  // space and once with an input/output error, eight runs in all.
  for (int nth = 1; nth <= 4; ++nth) {
    for (auto fault : {FaultEnv::Fault::NoSpace, FaultEnv::Fault::Io}) {
      SCOPED_TRACE(testing::Message() << "folder call " << nth << " fault " << static_cast<int>(fault));
      // A new wrapper for each run starts the count of calls at one again.
      FaultEnv env(home.env());
      env.inject(FaultEnv::Op::OpenFolder, nth, fault);
      auto session = image::create_image_stitch_pdf_session(env);
      // Makes sure the fault was reached, so that a change in the number of opens shows up here
      // and is not mistaken for another failure.
      ASSERT_TRUE(env.fired());
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error(), "image-stitch:pdf-session-create-failed");
      // Whether the root exists depends on how far the create got. An empty root is acceptable, a
      // session folder in it is not.
      if (fs::exists(root())) {
        EXPECT_EQ(entries(root()), 0u);
      }
      // Removes the root through the plain environment, so the next run goes through the same
      // steps from the start.
      image::purge_image_stitch_pdf_sessions(home.env());
    }
  }
  EXPECT_TRUE(image::create_image_stitch_pdf_session(home.env()));
}

// A page that cannot be written whole is not left behind, and says why.
TEST_F(StitchPdfSessionTest, AFaultWhileWritingAPageLeavesNoPage) {
  using test_support::FaultEnv;
  const std::string id = open_session();
  const auto png = image_test::small_png();
  // A failed create gives the bare code, while a failure in writing, syncing or closing appends
  // the system's text and number. Close is included because a full disk may be reported as late as
  // that.
  const struct {
    FaultEnv::Op op;
    FaultEnv::Fault fault;
    std::string error;
  } cases[] = {
      {FaultEnv::Op::Create, FaultEnv::Fault::NoSpace, "image-stitch:pdf-page-write-failed"},
      {FaultEnv::Op::Write, FaultEnv::Fault::NoSpace,
       "image-stitch:pdf-page-write-failed:No space left on device (os error 28)"},
      {FaultEnv::Op::Write, FaultEnv::Fault::Io, "image-stitch:pdf-page-write-failed:Input/output error (os error 5)"},
      {FaultEnv::Op::Sync, FaultEnv::Fault::Io, "image-stitch:pdf-page-write-failed:Input/output error (os error 5)"},
      {FaultEnv::Op::Close, FaultEnv::Fault::NoSpace,
       "image-stitch:pdf-page-write-failed:No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FaultEnv env(home.env());
    env.inject(c.op, 1, c.fault);
    auto page = image::write_image_stitch_pdf_page_file(env, id, 1, png);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), c.error);
    // The cases share one session and one page number, so a file left by one would also upset the
    // next.
    EXPECT_EQ(entries(folder(id)), 0u);
  }
  FaultEnv env(home.env());
  // A short write is no error: the call took just part of the bytes, and the rest must follow in
  // another call. Comparing the whole content shows that nothing was lost or repeated.
  env.inject(FaultEnv::Op::Write, 1, FaultEnv::Fault::ShortWrite);
  auto page = image::write_image_stitch_pdf_page_file(env, id, 1, png);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(test_support::read_text(*page), std::string(png.begin(), png.end()));
}

// A removal that fails part way reports the cleanup code and can be done again.
TEST_F(StitchPdfSessionTest, AFailedRemovalIsReportedAndCanBeRepeated) {
  using test_support::FaultEnv;
  const std::string id = open_session();
  ASSERT_TRUE(image::write_image_stitch_pdf_page_file(home.env(), id, 1, image_test::small_png()));
  // In the first round deleting the page fails, so the page stays. In the second the page goes and
  // the second removal, that of the folder, fails. The folder is therefore still there after both
  // rounds.
  for (int nth : {1, 2}) {
    FaultEnv env(home.env());
    env.inject(FaultEnv::Op::Remove, nth, FaultEnv::Fault::Io);
    auto removed = image::remove_image_stitch_pdf_session(env, id);
    ASSERT_FALSE(removed) << nth;
    EXPECT_EQ(removed.error(), "image-stitch:pdf-session-cleanup-failed") << nth;
    EXPECT_TRUE(fs::is_directory(folder(id))) << nth;
  }
  // Empty now, because the second round had deleted the page before it failed.
  EXPECT_EQ(entries(folder(id)), 0u);
  // The id still resolves after two failed attempts, so the plain environment can finish the
  // removal.
  EXPECT_TRUE(image::remove_image_stitch_pdf_session(home.env(), id));
  EXPECT_FALSE(fs::exists(folder(id)));
}

// An earlier root that others may enter is made private again.
TEST_F(StitchPdfSessionTest, AnOpenRootIsMadePrivate) {
  fs::create_directories(root());
  // The permissions are set explicitly because those of a new folder depend on the process's
  // umask.
  fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(mode_of(root()), 0755u);
  EXPECT_TRUE(image::create_image_stitch_pdf_session(home.env()));
  // Creating a session tightens an existing root from 0755 to 0700 and does not refuse it, as it
  // does with a link.
  EXPECT_EQ(mode_of(root()), 0700u);
}

}  // namespace

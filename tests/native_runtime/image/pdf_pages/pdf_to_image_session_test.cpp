// PDF-to-image sessions: page writes with their names, sizes and folder
// limits, removal and purge, and the read of the source PDF.
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/page_session_fixtures.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace image = native_runtime::image;

// Takes a PDF-to-image session through its life on a real disk: open, write pages, discard or
// purge, with the read of the source PDF tested beside it. Page writes go through checks in a
// fixed order, and the tests pair a value just inside a limit with one just outside it. After a
// refusal they often look in the folder as well, because an error code alone does not show that
// nothing was left there. The fixture has to create the temporary folder first, since sessions
// live below it.
class PdfToImageSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home.tmp()); }

  // Gives an empty id when the session cannot be made; the failure is recorded, but the calling
  // test goes on.
  std::string open_session() {
    auto session = image::create_pdf_to_image_session(home.env());
    EXPECT_TRUE(session) << session.error();
    return session ? session->session_id : std::string();
  }
  fs::path root() const { return home.tmp() / "plovarix-pdf-to-image"; }
  fs::path folder(const std::string& id) const { return root() / id; }
  base::Result<image::PdfToImagePage> write(const std::string& id, std::string_view name,
                                            const std::vector<std::uint8_t>& bytes) {
    return image::write_pdf_to_image_page(home.env(), id, name, bytes);
  }
  // Counts entries of any kind, folders and links included, but does not descend into subfolders.
  static std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  test_support::TempHome home{"pdf-to-image-session"};
  const std::vector<std::uint8_t> png = image_test::small_png();
};

TEST_F(PdfToImageSessionTest, CreatesPrivateSessionFolders) {
  auto first = image::create_pdf_to_image_session(home.env());
  auto second = image::create_pdf_to_image_session(home.env());
  ASSERT_TRUE(first && second);
  // An id is three runs of digits joined by hyphens, so it holds nothing that could act as a path.
  EXPECT_TRUE(std::regex_match(first->session_id, std::regex(R"(\d+-\d+-\d+)"))) << first->session_id;
  EXPECT_NE(first->session_id, second->session_id);
  EXPECT_EQ(first->directory, folder(first->session_id).string());
  struct stat info {};
  // `lstat` does not follow links, so this looks at the root itself. The mask drops the file type
  // and leaves the permission bits, which must admit the owner alone.
  ASSERT_EQ(::lstat(root().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(PdfToImageSessionTest, RefusesARootThatIsALink) {
  fs::create_directories(home.outside() / "planted");
  // Following this link would put the session folders in a place outside the temporary folder.
  fs::create_directory_symlink(home.outside() / "planted", root());
  EXPECT_EQ(image::create_pdf_to_image_session(home.env()).error(), "pdf-to-image:session-create-failed");
}

TEST_F(PdfToImageSessionTest, WritesAPageAndAnswersItsSize) {
  const std::string id = open_session();
  auto page = write(id, "page_00007.png", png);
  ASSERT_TRUE(page) << page.error();
  // The page number comes from the file name, while width and height come from the picture itself.
  EXPECT_EQ(page->page_number, 7u);
  // The answer holds the resolved path, so the expected one has to be resolved too, or a link
  // higher up would make them differ.
  EXPECT_EQ(page->path, (fs::canonical(folder(id)) / "page_00007.png").string());
  EXPECT_EQ(page->width, 3u);
  EXPECT_EQ(page->height, 2u);
  EXPECT_EQ(page->byte_length, png.size());
  EXPECT_EQ(test_support::read_text(page->path), std::string(png.begin(), png.end()));
  EXPECT_TRUE(write(id, "page_10000.png", png));
}

TEST_F(PdfToImageSessionTest, PageNamesFollowTheFiveDigitRule) {
  const std::string id = open_session();
  // The names cover both ends of the range, 0 and 10001, then wrong case, four and six digits, a
  // letter among the digits, a path and an empty name.
  for (const char* bad : {"page_00000.png", "page_10001.png", "Page_00001.png", "page_0001.png", "page_00001.PNG",
                          "page_000001.png", "page_0000a.png", "../page_1.png", ""}) {
    auto page = write(id, bad, png);
    ASSERT_FALSE(page) << bad;
    EXPECT_EQ(page.error(), "pdf-to-image:invalid-page-name") << bad;
  }
  EXPECT_EQ(entries(folder(id)), 0u);
}

TEST_F(PdfToImageSessionTest, BodyIsCheckedBeforeTheSession) {
  // No session 1-2-3 exists, yet the page code comes back, so the bytes are judged first. Seven
  // bytes are one short of the PNG signature; the other body is long enough but does not start
  // with it.
  for (const auto& bytes : {image_test::signature_only(7), std::vector<std::uint8_t>(64, 'x')}) {
    EXPECT_EQ(write("1-2-3", "page_00001.png", bytes).error(), "pdf-to-image:invalid-page");
  }
  // With a good body the same call gets as far as the session and fails there.
  EXPECT_EQ(write("1-2-3", "page_00001.png", png).error(), "pdf-to-image:invalid-session");
}

TEST_F(PdfToImageSessionTest, PicturesAreCheckedAfterWritingAndDeletedWhenRefused) {
  const std::string id = open_session();
  // 16384 * 2441 = 39,993,344 pixels are accepted, while one more row gives 40,009,728 and is
  // refused. The side of 16384 is itself the longest allowed, as the cases with 16385 show.
  auto largest = write(id, "page_00001.png", image_test::png_claiming(16384, 2441));
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->width, 16384u);
  EXPECT_EQ(largest->height, 2441u);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } refused[] = {
      {"page_00002.png", image_test::png_claiming(16384, 2442)},
      {"page_00003.png", image_test::png_claiming(16385, 1)},
      {"page_00004.png", image_test::png_claiming(1, 16385)},
      {"page_00005.png", image_test::signature_only(100)},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(write(id, c.name, c.bytes).error(), "pdf-to-image:invalid-page") << c.name;
    // Refused pictures had already been written to disk, so the file must be deleted and not just
    // reported.
    EXPECT_FALSE(fs::exists(folder(id) / c.name)) << c.name;
  }
}

TEST_F(PdfToImageSessionTest, ASecondWriteOfAPageIsADuplicate) {
  const std::string id = open_session();
  ASSERT_TRUE(write(id, "page_00001.png", png));
  // The second picture is valid, so the existing file is the sole reason for the refusal, and the
  // first content must stay.
  EXPECT_EQ(write(id, "page_00001.png", image_test::png_claiming(5, 5)).error(), "pdf-to-image:duplicate-page");
  EXPECT_EQ(test_support::read_text(folder(id) / "page_00001.png"), std::string(png.begin(), png.end()));
}

TEST_F(PdfToImageSessionTest, AtMostTwoHundredRegularFiles) {
  const std::string id = open_session();
  // Files count whatever their names are: 199 of these and page 1 make 200, which leaves no room
  // for page 2.
  for (int i = 0; i < 199; ++i) test_support::write_text(folder(id) / ("other" + std::to_string(i)), "x");
  // Neither folders nor links count.
  fs::create_directory(folder(id) / "sub");
  fs::create_symlink(folder(id) / "other0", folder(id) / "link");
  ASSERT_TRUE(write(id, "page_00001.png", png));
  EXPECT_EQ(write(id, "page_00002.png", png).error(), "pdf-to-image:too-many-pages");
  EXPECT_FALSE(fs::exists(folder(id) / "page_00002.png"));
}

TEST_F(PdfToImageSessionTest, AtMostTwoGibibytesIncludingThePageBeingWritten) {
  const std::string id = open_session();
  constexpr off_t kLimit = 2ll * 1024 * 1024 * 1024;
  // A sparse file has the full length without using the disk space. With page 1 added the folder
  // is one byte short of the limit, so the next page cannot fit.
  ASSERT_TRUE(image_test::make_sparse_file(folder(id) / "filler", kLimit - static_cast<off_t>(png.size()) - 1));
  EXPECT_TRUE(write(id, "page_00001.png", png));  // one byte left
  auto over = write(id, "page_00002.png", png);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "pdf-to-image:session-too-large");
  fs::remove(folder(id) / "page_00001.png");
  // The filler grows by one byte, so that filler and page together are exactly the limit, which is
  // still allowed.
  fs::resize_file(folder(id) / "filler", kLimit - static_cast<off_t>(png.size()));
  EXPECT_TRUE(write(id, "page_00003.png", png));  // exactly 2 GiB
}

TEST_F(PdfToImageSessionTest, RefusesIdsThatCouldLeaveTheRoot) {
  const std::string id = open_session();
  fs::create_directories(home.tmp() / "neighbour");
  // Apart from dots, slashes and a backslash, an underscore and a length of 97 are refused too.
  // Removal must apply the same rule as writing, since it deletes a whole folder.
  for (const std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../neighbour"),
                                id + ".x", id + "_1", std::string("a\\b"), std::string(97, '1')}) {
    EXPECT_EQ(write(bad, "page_00001.png", png).error(), "pdf-to-image:invalid-session") << bad;
    EXPECT_EQ(image::remove_pdf_to_image_session(home.env(), bad).error(), "pdf-to-image:invalid-session") << bad;
  }
  // The name "leak" has no forbidden character, so the refusal has to come from looking at what
  // the entry is or where it leads.
  fs::create_directory_symlink(home.tmp() / "neighbour", root() / "leak");
  EXPECT_EQ(image::resolve_pdf_to_image_session(home.env(), "leak").error(), "pdf-to-image:invalid-session");
  EXPECT_EQ(image::remove_pdf_to_image_session(home.env(), "leak").error(), "pdf-to-image:invalid-session");
  EXPECT_TRUE(fs::exists(home.tmp() / "neighbour"));
}

TEST_F(PdfToImageSessionTest, DiscardSucceedsForAWellFormedUnknownId) {
  const std::string id = open_session();
  ASSERT_TRUE(write(id, "page_00001.png", png));
  EXPECT_TRUE(image::remove_pdf_to_image_session(home.env(), id));
  EXPECT_FALSE(fs::exists(folder(id)));
  // The folder is already gone, and this still succeeds, so a caller can discard twice without
  // handling an error.
  EXPECT_TRUE(image::remove_pdf_to_image_session(home.env(), id));
  EXPECT_TRUE(image::remove_pdf_to_image_session(home.env(), "9-9-9"));
}

TEST_F(PdfToImageSessionTest, PurgeRemovesTheRoot) {
  const std::string id = open_session();
  ASSERT_TRUE(write(id, "page_00001.png", png));
  image::purge_pdf_to_image_sessions(home.env());
  EXPECT_FALSE(fs::exists(root()));
  // The id is well formed but its folder went with the root, and a write does not bring it back.
  EXPECT_EQ(write(id, "page_00002.png", png).error(), "pdf-to-image:invalid-session");
}

class PdfSourceReadTest : public PdfToImageSessionTest {
 protected:
  // Puts the marker after the given number of blanks, so the offset is the position of its first
  // byte.
  fs::path pdf_with_marker_at(std::size_t offset, const std::string& name = "doc.pdf") {
    const fs::path path = home.documents() / name;
    test_support::write_text(path, std::string(offset, ' ') + "%PDF-1.7\n%%EOF\n");
    return path;
  }
  base::Result<std::vector<std::uint8_t>> read(const fs::path& path) {
    return image::read_pdf_to_image_source(home.env(), path.string());
  }
};

TEST_F(PdfSourceReadTest, AnswersTheWholeFileOfARealPdf) {
  const fs::path pdf = home.documents() / "real.PDF";
  // The tool writes a valid PDF without pages. The capital extension shows that case does not
  // matter there.
  image_test::run_tool("qpdf", {"--empty", pdf.string()});
  auto bytes = read(pdf);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), test_support::read_text(pdf));
}

TEST_F(PdfSourceReadTest, TheMarkerMustStartInTheFirstKibibyte) {
  // The five bytes of "%PDF-" must lie wholly within the first 1024: 1019 + 5 = 1024 fits, 1020 +
  // 5 = 1025 does not.
  EXPECT_TRUE(read(pdf_with_marker_at(1019, "at1019.pdf")));
  EXPECT_EQ(read(pdf_with_marker_at(1020, "at1020.pdf")).error(), "pdf-to-image:invalid-pdf");
}

TEST_F(PdfSourceReadTest, RefusesWhatIsNoPlainPdfFile) {
  const fs::path good = pdf_with_marker_at(0);
  // This text lacks the hyphen of the marker. The capital extension is accepted elsewhere, so the
  // content is what fails.
  test_support::write_text(home.documents() / "report.PDF", "%PDF");
  test_support::write_text(home.documents() / "doc.txt", "%PDF-1.7\n");
  fs::create_directories(home.documents() / "folder.pdf");
  fs::create_symlink(good, home.documents() / "link.pdf");
  // One byte over 150 MiB and without a marker. It gets the size code and not the invalid one, so
  // the size is judged before the content.
  ASSERT_TRUE(image_test::make_sparse_file(home.documents() / "huge.pdf", 150 * 1024 * 1024 + 1));
  // The path with a zero byte at its end would name the good file if it were cut off there as a C
  // string, so it must be refused as a whole.
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {(home.documents() / "report.PDF").string(), "pdf-to-image:invalid-pdf"},
      {(home.documents() / "doc.txt").string(), "pdf-to-image:invalid-pdf"},
      {(home.documents() / "folder.pdf").string(), "pdf-to-image:invalid-pdf"},
      {(home.documents() / "link.pdf").string(), "pdf-to-image:invalid-pdf"},
      {(home.documents() / "missing.pdf").string(), "pdf-to-image:invalid-pdf"},
      {good.string() + std::string(1, '\0'), "pdf-to-image:invalid-pdf"},
      {(home.documents() / "huge.pdf").string(), "pdf-to-image:pdf-too-large"},
  };
  for (const auto& c : cases) {
    auto bytes = image::read_pdf_to_image_source(home.env(), c.path);
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error(), c.error) << c.path;
  }
}

}  // namespace

// Result names, working folders and the rendered-PDF check, on a temporary
// home with real PDFs from LibreOffice and qpdf.
#include "native_runtime/office/presentation/presentation_outputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "deck_fixture.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace office = native_runtime::office;
using test_support::write_text;

// Follows a rendered presentation from folder to finished PDF: an output folder is checked and
// made, a free result name is picked in it, a private working folder is created there, and the PDF
// is found and verified. The folder value returned by ensure_presentation_output_dir is what the
// naming and working-folder calls take, so tests of those start with output_dir. Failures arrive
// as error codes in the result, and the tests compare the exact code. Working folder names use a
// counter shared by the whole process, so counters are compared with each other and not with fixed
// numbers.
constexpr const char* kUnverified = "PDF page count could not be verified exactly; using PPT slide count.";

TEST(SafeOutputStem, Table) {
  const std::string hundred(100, 'a');
  // Directories and the extension are dropped, runs of blanks, underscores and forbidden
  // characters become one underscore, and dots and underscores are trimmed from the ends. In "Q3
  // review: final?" the colon and blank give a single "_", and the one left by "?" is trimmed. If
  // nothing usable remains, or the stem is a reserved Windows device name in either case,
  // "presentation" stands in; com0 and lpt10 are not reserved and pass.
  const struct {
    std::string input;
    std::string stem;
  } rows[] = {
      {"Q3 review: final?", "Q3_review_final"},
      {"a__b  c", "a_b_c"},
      {"._ _.", "presentation"},
      {"/home/u/Deck (1).pptx", "Deck_(1)"},
      {"CON.pptx", "presentation"},
      {"nul.pptx", "presentation"},
      {"LPT9.pptx", "presentation"},
      {"com0.pptx", "com0"},
      {"lpt10.pptx", "lpt10"},
      {hundred + ".pptx", std::string(80, 'a')},
      // Cut at 80 characters first, then the trailing "_" and "." go.
      {std::string(78, 'b') + "._c.pptx", std::string(78, 'b')},
      {"a\u3000b\u00a0c\u2003d.pptx", "a_b_c_d"},
      {"a\u3000 _b.pptx", "a_b"},
      {"Übersicht – Plan.pptx", "Übersicht_–_Plan"},
      {"a|b<c>d*e\"f\\g.pptx", "a_b_c_d_e_f_g"},
      {"tab\there.pptx", "tab_here"},
      {".hidden", "hidden"},
      {"deck.", "deck"},
      {"", "presentation"},
      {"/", "presentation"},
      {"dir/..", "presentation"},
      {"\xff\xfe.pptx", "presentation"},
  };
  for (const auto& row : rows) EXPECT_EQ(office::safe_output_stem(row.input), row.stem) << row.input;
  // The limit counts characters, not bytes.
  std::string ninety;
  // The character takes 3 bytes in UTF-8, so the stem is 270 bytes long and 240 must remain. A cut
  // at 80 bytes would split the 27th character.
  for (int i = 0; i < 90; ++i) ninety += "\u4e2d";
  EXPECT_EQ(office::safe_output_stem(ninety + ".pptx"), ninety.substr(0, 80 * 3));
}

class PresentationOutputs : public ::testing::Test {
 protected:
  // Throws on failure because the ASSERT macros only work in functions returning void; GoogleTest
  // reports the exception as a failure of the running test.
  office::PresentationFolder output_dir(const fs::path& path) {
    auto folder = office::ensure_presentation_output_dir(home_.env(), path.string());
    if (!folder) throw std::runtime_error(folder.error());
    return std::move(*folder);
  }
  // Folds both outcomes into one string so a single EXPECT_EQ covers them; "<valid>" cannot be
  // mistaken for a "ppt-render:" code.
  std::string code_of(const fs::path& pdf, std::uint64_t slides) {
    auto check = office::verify_rendered_pdf(home_.env(), pdf, slides);
    return check ? std::string("<valid>") : check.error();
  }

  // GoogleTest builds a new fixture object for each test, so files left by one test cannot take
  // names in another.
  test_support::TempHome home_{"ppt-outputs"};
};

TEST_F(PresentationOutputs, OutputFolderIsMadeAndGated) {
  const fs::path wanted = home_.documents() / "out" / "deep";
  auto folder = office::ensure_presentation_output_dir(home_.env(), wanted.string());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path, wanted);
  EXPECT_TRUE(fs::is_directory(wanted));

  write_text(home_.documents() / "file", "x");
  // The last entry would resolve to a folder inside documents, so it is the ".." in the text that
  // gets it refused, not where it leads.
  const std::string refused[] = {"", "  ", (home_.outside() / "out").string(), (home_.documents() / "file").string(),
                                 (home_.documents() / "a/../b").string()};
  for (const auto& text : refused) {
    auto result = office::ensure_presentation_output_dir(home_.env(), text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), "ppt-render:output-path") << text;
  }
  // The refusal has to come before any folder is made, or a rejected path would still leave a
  // trace outside.
  EXPECT_FALSE(fs::exists(home_.outside() / "out"));
}

TEST_F(PresentationOutputs, UniqueNames) {
  const auto folder = output_dir(home_.documents() / "out");
  // A folder blocks the name just as a file does, so the first free candidate carries the suffix
  // _1.
  fs::create_directory(folder.path / "deck_ppt_to_pdf");
  auto name = office::unique_output_name(folder, "/x/deck.pptx", office::kPdfTag);
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, folder.path / "deck_ppt_to_pdf_1");
  // The call only proposes a name. Writing the file is what takes _1 and pushes the next call on
  // to _2.
  write_text(*name, "");
  name = office::unique_output_name(folder, "deck.pptx", office::kPdfTag);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, folder.path / "deck_ppt_to_pdf_2");
  // A dangling link is taken too; nothing is created.
  fs::create_symlink(folder.path / "missing", folder.path / "deck_ppt_to_pdf_2");
  // An existence check that follows links would report _2 as free, since the link's target is
  // missing.
  name = office::unique_output_name(folder, "deck.pptx", office::kPdfTag);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, folder.path / "deck_ppt_to_pdf_3");
  EXPECT_FALSE(fs::exists(*name));
  // Suffixes are counted per stem and tag, so the taken PDF names do not push the preview name to
  // a number.
  name = office::unique_output_name(folder, "deck.pptx", office::kPreviewTag);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, folder.path / "deck_ppt_to_image_preview");
}

TEST_F(PresentationOutputs, NamesRunOut) {
  const auto folder = output_dir(home_.documents() / "full");
  write_text(folder.path / "d_t", "");
  // The plain name plus suffixes 1 to kMaxNameAttempts - 1 makes exactly kMaxNameAttempts taken
  // names, so the search must give up with an error.
  for (int n = 1; n < office::kMaxNameAttempts; ++n) write_text(folder.path / ("d_t_" + std::to_string(n)), "");
  auto name = office::unique_output_name(folder, "d.pptx", "t");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "ppt-render:output-path");
}

TEST_F(PresentationOutputs, WorkFoldersTakeTheNextCounter) {
  const auto folder = output_dir(home_.documents() / "out");
  auto first = office::create_render_work_dir(folder);
  auto second = office::create_render_work_dir(folder);
  ASSERT_TRUE(first && second);
  // The process id keeps two processes that share an output folder from picking the same name.
  const std::string prefix = ".plovarix-ppt-render-" + std::to_string(::getpid()) + "-";
  const std::string a = first->path.filename().string();
  const std::string b = second->path.filename().string();
  ASSERT_TRUE(a.starts_with(prefix) && b.starts_with(prefix)) << a << " " << b;
  // Earlier tests in the same process may have advanced the counter, so only the step of one is
  // fixed.
  EXPECT_EQ(std::stoull(b.substr(prefix.size())), std::stoull(a.substr(prefix.size())) + 1);
  EXPECT_TRUE(fs::is_directory(first->path));
  EXPECT_TRUE(fs::is_empty(first->path));
  struct stat info{};
  ASSERT_EQ(::stat(first->path.c_str(), &info), 0);
  // The mask keeps the permission bits and the set-id and sticky bits, so the folder must be open
  // to its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A taken name moves on to the next counter.
  const std::uint64_t next = office::PREVIEW_WORK_COUNTER.load();
  // Takes the name the next call would try first, which forces it to skip one counter value.
  fs::create_directory(folder.path / (prefix + std::to_string(next)));
  auto third = office::create_render_work_dir(folder);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->path.filename().string(), prefix + std::to_string(next + 1));
}

TEST_F(PresentationOutputs, FindRenderedPdf) {
  const auto folder = output_dir(home_.documents() / "out");
  auto work = office::create_render_work_dir(folder);
  ASSERT_TRUE(work);
  // An empty working folder means the renderer produced nothing, which counts as a failed render.
  auto found = office::find_rendered_pdf(*work, "/in/deck.pptx");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "ppt-render:render-failed");

  write_text(work->path / "notes.txt", "x");
  write_text(work->path / "Deck (1).pdf", "%PDF-");
  // The lookup uses the input's own stem, "Deck (1)", and not the cleaned "Deck_(1)" used for
  // result names.
  found = office::find_rendered_pdf(*work, "/in/Deck (1).pptx");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, work->path / "Deck (1).pdf");

  auto other = office::create_render_work_dir(folder);
  ASSERT_TRUE(other);
  write_text(other->path / "a.pdf", "%PDF-");
  write_text(other->path / "DECK.PDF", "%PDF-");
  write_text(other->path / "z.pdf", "%PDF-");
  // With three PDFs present, the one whose stem equals the input's wins, ignoring case in both
  // stem and extension.
  found = office::find_rendered_pdf(*other, "/in/deck.pptx");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, other->path / "DECK.PDF");
}

// The count is a plain scan of the bytes for /Type, optional blanks and /Page. Space, tab, CR and
// LF may stand between them but a form feed may not, and /Pages, the page tree node, is not a
// page. The fifth row therefore gives 2 from three /Type entries.
TEST(CountPdfPages, Table) {
  const struct {
    std::string bytes;
    std::uint64_t pages;
  } rows[] = {
      {"/Type /Pages", 0},
      {"/Type/Page", 1},
      {"/Type\r\n/Page>>", 1},
      {"/Type\f/Page", 0},
      {"<</Type /Page>> <</Type\t/Page /Parent 1 0 R>> <</Type /Pages>>", 2},
      {"/Type", 0},
      {"/Type /Pag", 0},
      {"", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(office::count_pdf_pages(row.bytes), row.pages) << row.bytes;
}

TEST_F(PresentationOutputs, RenderedPdfOfTheDeck) {
  const fs::path pdf = office_test::shared_deck().pdf;
  auto check = office::verify_rendered_pdf(home_.env(), pdf, 3);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->page_count, 3u);
  EXPECT_EQ(check->bytes, fs::file_size(pdf));
  EXPECT_TRUE(check->warnings.empty());

  // Pages in object streams are not seen: the slide count stands in.
  const fs::path packed = home_.documents() / "packed.pdf";
  office_test::run_program("qpdf", {"--object-streams=generate", pdf.string(), packed.string()}, home_.root());
  // Confirms that the scan really finds nothing in this file; otherwise the fallback below would
  // not be exercised.
  ASSERT_EQ(office::count_pdf_pages(test_support::read_text(packed)), 0u);
  check = office::verify_rendered_pdf(home_.env(), packed, 3);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->page_count, 3u);
  EXPECT_EQ(check->warnings, std::vector<std::string>{kUnverified});

  const fs::path two = home_.documents() / "two.pdf";
  office_test::run_program("qpdf", {"--empty", "--pages", pdf.string(), "1-2", "--", two.string()}, home_.root());
  // A mismatch is only a warning: the counted 2 pages are reported, not the 3 slides passed in.
  check = office::verify_rendered_pdf(home_.env(), two, 3);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(check->page_count, 2u);
  EXPECT_EQ(check->warnings,
            std::vector<std::string>{"Rendered PDF page count (2) differs from PPT slide count (3)."});
}

TEST_F(PresentationOutputs, UnusablePdfs) {
  const fs::path docs = home_.documents();
  write_text(docs / "short.pdf", "%PDF-1.4 short.");  // 15 bytes
  write_text(docs / "sixteen.pdf", "%PDF-1.4 sixteen");
  // Long enough and holding a page marker, so only the missing "-" of the "%PDF-" header is wrong.
  write_text(docs / "nodash.pdf", "%PDF1.4 and some more bytes /Type /Page");
  fs::create_directory(docs / "folder.pdf");
  // The link leads to a file that passes on its own, as the last check shows, so the refusal is
  // about the link itself.
  fs::create_symlink(docs / "sixteen.pdf", docs / "link.pdf");
  ASSERT_EQ(fs::file_size(docs / "short.pdf"), 15u);
  EXPECT_EQ(code_of(docs / "short.pdf", 1), "ppt-render:render-failed");
  EXPECT_EQ(code_of(docs / "nodash.pdf", 1), "ppt-render:render-failed");
  EXPECT_EQ(code_of(docs / "folder.pdf", 1), "ppt-render:render-failed");
  EXPECT_EQ(code_of(docs / "link.pdf", 1), "ppt-render:render-failed");
  EXPECT_EQ(code_of(docs / "missing.pdf", 1), "ppt-render:render-failed");
  // Sixteen bytes is the shortest accepted size. The file has no page marker, yet it is valid
  // because the slide count stands in.
  EXPECT_EQ(code_of(docs / "sixteen.pdf", 1), "<valid>");
}

}  // namespace

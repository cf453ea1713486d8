// The presentation input check on real decks made by LibreOffice and on
// archives written by Python's zipfile, and the central-directory scan on
// hand-laid bytes.
#include "native_runtime/office/presentation/presentation_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deck_fixture.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace office = native_runtime::office;
using office_test::ZipEntry;
using test_support::write_text;

// Both names are matched letter for letter, unlike slide names: a package with
// "[content_types].xml" is refused.
constexpr const char* kContentTypes = "[Content_Types].xml";
constexpr const char* kPresentation = "ppt/presentation.xml";

// A central-directory header naming `name`, with `extra` and `comment` bytes;
// the fields the scan ignores are zero, or 0xFF with `filled`.
std::string central_header(std::string_view name, std::size_t extra = 0, std::size_t comment = 0,
                           bool filled = false) {
  // The 4 signature bytes and 24 further bytes reach offset 28, where the name length stands. The
  // extra and comment lengths follow at 30 and 32.
  std::string header("PK\x01\x02", 4);
  header.append(24, filled ? '\xff' : '\0');
  // Zip numbers are little-endian, low byte first: 300 is written as 2C 01.
  auto put16 = [&](std::size_t value) {
    header += static_cast<char>(value & 0xFF);
    header += static_cast<char>((value >> 8) & 0xFF);
  };
  put16(name.size());
  put16(extra);
  put16(comment);
  // Three lengths bring the header to 34 bytes, and 12 zeros fill it up to the fixed 46. The name
  // starts right after them, so the padding must come before it.
  header.append(46 - header.size(), '\0');
  header += name;
  header.append(extra + comment, 'x');
  return header;
}

// With 0 slides only the two required entries remain, plus whatever `more` adds. Slide numbers
// start at 1.
std::vector<ZipEntry> package(int slides, std::vector<ZipEntry> more = {}) {
  std::vector<ZipEntry> entries = {{kContentTypes, "<Types/>"}, {kPresentation, "<p:presentation/>"}};
  for (int i = 1; i <= slides; ++i) entries.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", "<p:sld/>"});
  for (auto& entry : more) entries.push_back(std::move(entry));
  return entries;
}

class PresentationInput : public ::testing::Test {
 protected:
  // This only builds a path and creates nothing, which is how the refusal rows get names of files
  // that do not exist.
  fs::path file(std::string_view name) const { return home_.documents() / std::string(name); }
  fs::path zip(std::string_view name, const std::vector<ZipEntry>& entries) const {
    const fs::path path = file(name);
    office_test::write_zip(path, entries);
    return path;
  }
  // The path is handed over as its raw bytes, so a name that is not UTF-8 reaches the check
  // unchanged.
  base::Result<office::ValidatedPresentation> validate(const fs::path& path) {
    return office::validate_presentation_input(home_.env(), path.native());
  }
  std::string code_of(const fs::path& path) { return code_of(path.native()); }
  // The text form is needed for inputs that are no usable path, such as blanks or a text with a
  // zero byte. A valid deck gives "<valid>", so error() is never asked of a success.
  std::string code_of(const std::string& text) {
    auto result = office::validate_presentation_input(home_.env(), text);
    return result ? std::string("<valid>") : result.error();
  }

  test_support::TempHome home_{"ppt-input"};
};

TEST_F(PresentationInput, DeckMadeByLibreOffice) {
  const fs::path deck = file("deck.pptx");
  fs::copy_file(office_test::shared_deck().pptx, deck);
  auto result = validate(deck);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->slide_count, 3u);
  EXPECT_EQ(result->file_name, "deck.pptx");
  EXPECT_EQ(result->bytes, fs::file_size(deck));
  EXPECT_EQ(result->canonical_path, fs::canonical(deck));

  // Through a folder link the name and path are the canonical ones; the
  // extension is compared without regard to case.
  const fs::path upper = file("Deck.PPTX");
  fs::copy_file(deck, upper);
  // A link in the folder part of the path is followed, while a deck that is itself a link is
  // refused, as link.pptx in the next test shows.
  fs::create_directory_symlink(home_.documents(), home_.root() / "docs-link");
  result = validate(home_.root() / "docs-link" / "Deck.PPTX");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->file_name, "Deck.PPTX");
  EXPECT_EQ(result->canonical_path, upper);
}

TEST_F(PresentationInput, RefusedInputs) {
  fs::copy_file(office_test::shared_deck().pptx, file("good.pptx"));
  fs::create_symlink(file("good.pptx"), file("link.pptx"));
  fs::create_directory(file("folder.pptx"));
  write_text(file("empty.pptx"), "");
  // The file exists and starts like a zip archive, so nothing but its extension can be the reason
  // for the refusal.
  write_text(file("Deck.ppt"), "PK\x03\x04");
  // Three bytes are one fewer than a zip signature has, so the check has to cope with a file too
  // short to compare.
  write_text(file("three.pptx"), std::string("PK\x03", 3));
  write_text(file("text.pptx"), "not a zip archive at all, only text");
  // The text up to the zero byte names a good deck. A check that let the path be cut there would
  // open that deck and accept it.
  const std::string with_nul = file("good.pptx").string() + std::string("\0x", 2);

  // The order of the checks shows in the codes: "deck" and ".pptx" do not exist, yet they are
  // refused for the extension and not as missing. A name that is only ".pptx" has no extension by
  // the rules of std::filesystem. A wide blank counts as blank, so the second row is as good as
  // empty.
  const struct {
    std::string input;
    const char* code;
  } rows[] = {
      {"", "ppt-render:invalid-input"},
      {" \t\u3000", "ppt-render:invalid-input"},
      {with_nul, "ppt-render:invalid-input"},
      {file("Deck.ppt").string(), "ppt-render:invalid-extension"},
      {file("deck").string(), "ppt-render:invalid-extension"},
      {file(".pptx").string(), "ppt-render:invalid-extension"},
      {file("x.pptx").string(), "ppt-render:input-not-found"},
      {file("empty.pptx").string(), "ppt-render:invalid-input"},
      {file("link.pptx").string(), "ppt-render:invalid-input"},
      {file("folder.pptx").string(), "ppt-render:invalid-input"},
      {file("three.pptx").string(), "ppt-render:invalid-pptx"},
      {file("text.pptx").string(), "ppt-render:invalid-pptx"},
  };
  for (const auto& row : rows) EXPECT_EQ(code_of(row.input), row.code) << row.input;
}

TEST_F(PresentationInput, SizeLimitIsInclusive) {
  const fs::path at_limit = file("limit.pptx");
  const fs::path above = file("above.pptx");
  write_text(at_limit, "");
  write_text(above, "");
  // Growing a file this way fills it with zeros, so neither file needs its content written out.
  fs::resize_file(at_limit, office::kMaxPresentationBytes);
  fs::resize_file(above, office::kMaxPresentationBytes + 1);
  // One byte above the limit gets the size code. The file exactly at the limit passes that check
  // and fails only later, on its content.
  EXPECT_EQ(code_of(above), "ppt-render:input-too-large");
  // Read whole and scanned: zeros are no package.
  EXPECT_EQ(code_of(at_limit), "ppt-render:invalid-pptx");
}

TEST_F(PresentationInput, UnreadableFile) {
  const fs::path deck = file("deck.pptx");
  fs::copy_file(office_test::shared_deck().pptx, deck);
  test_support::FaultEnv env(home_.env());
  // The deck is a good one, so the injected read error is the only thing that can make this call
  // fail.
  env.inject(test_support::FaultEnv::Op::Read, 1, test_support::FaultEnv::Fault::Io);
  auto result = office::validate_presentation_input(env, deck.string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ppt-render:read-failed");
}

// The package is judged by entry names here, since most parts hold just "x". In no-slides.pptx the
// relationships part is no XML, yet the code is empty-ppt, so the slides are counted before the
// links are read. The limit of 500 slides is inclusive.
TEST_F(PresentationInput, PackageShapeAndSlideCount) {
  const struct {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* code;  // null: valid
    std::uint64_t slides;
  } rows[] = {
      {"no-presentation.pptx", {{kContentTypes, "x"}, {"ppt/slides/slide1.xml", "x"}}, "ppt-render:invalid-pptx", 0},
      {"no-types.pptx", {{kPresentation, "x"}, {"ppt/slides/slide1.xml", "x"}}, "ppt-render:invalid-pptx", 0},
      {"lower-types.pptx",
       {{"[content_types].xml", "x"}, {kPresentation, "x"}, {"ppt/slides/slide1.xml", "x"}},
       "ppt-render:invalid-pptx",
       0},
      {"no-slides.pptx", package(0, {{"ppt/slides/_rels/slide1.xml.rels", "x"}}), "ppt-render:empty-ppt", 0},
      {"one.pptx", package(1), nullptr, 1},
      {"max.pptx", package(500), nullptr, 500},
      {"over.pptx", package(501), "ppt-render:too-many-slides", 0},
  };
  for (const auto& row : rows) {
    auto result = validate(zip(row.name, row.entries));
    // A null code marks a valid package, and only then is the slide count compared; the zeros in
    // the refused rows are not used.
    if (row.code == nullptr) {
      ASSERT_TRUE(result) << row.name << ": " << result.error();
      EXPECT_EQ(result->slide_count, row.slides) << row.name;
    } else {
      EXPECT_EQ(result ? std::string("<valid>") : result.error(), row.code) << row.name;
    }
  }
}

TEST_F(PresentationInput, ADeckThatLinksOutsideItself) {
  // The relationships part belongs to slide1, the one slide that package(1) makes, so the relation
  // under test is the only thing that differs between the rows.
  const auto rels = [](const std::string& relation) {
    return ZipEntry{"ppt/slides/_rels/slide1.xml.rels",
                    R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                        relation + "</Relationships>"};
  };
  const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const struct {
    const char* name;
    std::string relation;
    const char* code;
  } rows[] = {
      {"embedded.pptx", R"(<Relationship Id="rId2" Type=")" + type + R"(image" Target="../media/image1.png"/>)",
       "<valid>"},
      {"local.pptx",
       R"(<Relationship Id="rId2" Type=")" + type + R"(image" Target="file:///tmp/secret.png" TargetMode="External"/>)",
       "ppt-render:external-content"},
      {"remote.pptx",
       R"(<Relationship Id="rId2" Type=")" + type +
           R"(image" Target="http://127.0.0.1:9/secret.png" TargetMode="External"/>)",
       "ppt-render:external-content"},
      // A web link on a slide loads nothing until someone follows it.
      {"hyperlink.pptx",
       R"(<Relationship Id="rId2" Type=")" + type +
           R"(hyperlink" Target="https://example.org/" TargetMode="External"/>)",
       "<valid>"},
      {"broken.pptx", R"(<Relationship Id="rId2")", "ppt-render:invalid-pptx"},
  };
  // A relation that fits no XML is reported as a broken package and not as external content, so
  // the two codes stay apart.
  for (const auto& row : rows)
    EXPECT_EQ(code_of(zip(row.name, package(1, {rels(row.relation)}))), row.code) << row.name;
}

TEST_F(PresentationInput, NameThatIsNotUtf8) {
  // The bytes FF and FE never occur in UTF-8, but a Linux file name may hold them. The reported
  // name falls back to a fixed one, while canonical_path keeps the real bytes so the file can
  // still be opened.
  const fs::path odd = file("\xff\xfe deck.pptx");
  fs::copy_file(office_test::shared_deck().pptx, odd);
  auto result = validate(odd);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->file_name, "presentation.pptx");
  EXPECT_EQ(result->canonical_path, odd);
}

TEST(ZipEntryNames, NormalisedAndCounted) {
  test_support::TempDir dir("ppt-names");
  const fs::path path = dir.path() / "names.zip";
  // Backslashes become slashes, and empty steps, "." steps and a leading slash drop out, while
  // letter case stays. A name with ".." is left out altogether, even though slide9 would still end
  // up in the slides folder. So seven entries give six names.
  office_test::write_zip(path, {{"PPT\\Slides\\Slide3.XML", "x"},
                                {"./ppt//slides/slide7.xml", "x"},
                                {"ppt/slides/slide.xml", "x"},
                                {"ppt/slides/slide1a.xml", "x"},
                                {"ppt/slides/_rels/slide1.xml.rels", "x"},
                                {"ppt/slides/../slides/slide9.xml", "x"},
                                {"/ppt/slides/slide12.xml", "x"}});
  const auto names = office::list_zip_entry_names(test_support::read_text(path));
  EXPECT_EQ(names, (std::vector<std::string>{"PPT/Slides/Slide3.XML", "ppt/slides/slide7.xml", "ppt/slides/slide.xml",
                                             "ppt/slides/slide1a.xml", "ppt/slides/_rels/slide1.xml.rels",
                                             "ppt/slides/slide12.xml"}));
  // Slide3, slide7 and slide12 count. "slide.xml" has no number, "slide1a.xml" has a letter behind
  // it, and the .rels part lies in another folder.
  EXPECT_EQ(office::count_slide_entries(names), 3u);
  EXPECT_FALSE(office::has_content_types_entry(names));
}

TEST(ZipEntryNames, RequiredPartsAreExact) {
  const std::vector<std::string> names = {"[Content_Types].xml", "PPT/presentation.xml"};
  EXPECT_TRUE(office::has_content_types_entry(names));
  // PPT/presentation.xml does not count, although slide names are matched without regard to case.
  EXPECT_FALSE(office::has_presentation_entry(names));
  EXPECT_TRUE(office::has_presentation_entry(std::vector<std::string>{"ppt/presentation.xml"}));
}

TEST(ZipEntryNames, HandLaidHeaders) {
  // A stray signature whose lengths run past the end is passed by 4 bytes, so
  // a real header right behind it is still found (the stray's name length is
  // read from that header's size field).
  std::string bytes = "PK\x01\x02";
  // The filled fields matter: the stray signature sits 4 bytes ahead, so its name length at offset
  // 28 falls on offset 24 of this header and reads FF FF, which is 65535 and runs past the end.
  // With zeros there the stray would not be too long.
  bytes += central_header("ppt/slides/slide1.xml", 3, 2, true);
  bytes += central_header("bad-\xff-name.xml");
  // Bytes between headers that belong to none are passed over until the next signature.
  bytes += "junk";
  std::string stray = central_header("");
  // Offsets 28 and 29 are the low and high byte of the name length, so this header claims a name
  // of 65535 bytes.
  stray[28] = '\xff';
  stray[29] = '\xff';
  bytes += stray;
  // Only 10 bytes follow, far fewer than claimed, so the header must be dropped without reading
  // beyond the data.
  bytes.append(10, 'z');
  EXPECT_EQ(office::list_zip_entry_names(bytes),
            (std::vector<std::string>{"ppt/slides/slide1.xml", "bad-\xEF\xBF\xBD-name.xml"}));

  // A header that ends exactly at the end of the data counts; fewer than 46
  // bytes hold none.
  EXPECT_EQ(office::list_zip_entry_names(central_header("a.xml")), std::vector<std::string>{"a.xml"});
  // One byte less than a whole header must give an empty list and no read past the end.
  EXPECT_TRUE(office::list_zip_entry_names(central_header("").substr(0, 45)).empty());
  EXPECT_TRUE(office::list_zip_entry_names(central_header("a/../b.xml")).empty());
  EXPECT_EQ(office::list_zip_entry_names(central_header("a/./b.xml")), std::vector<std::string>{"a/b.xml"});
}

TEST(ZipEntryNames, SlideNamePattern) {
  // The whole name has to fit. SLIDE10.XML and both copies of slide1.xml do, which makes 3. The
  // others fail on a missing number, a letter or minus sign beside it, a longer ending, or text in
  // front of "ppt".
  const std::vector<std::string> names = {"ppt/slides/slide1.xml", "PPT/SLIDES/SLIDE10.XML", "ppt/slides/slide1.xml",
                                          "ppt/slides/slide.xml",  "ppt/slides/slide1a.xml", "ppt/slides/slide-1.xml",
                                          "ppt/slides/slide1.xmlx", "xppt/slides/slide1.xml"};
  // Repeated names count once per occurrence.
  EXPECT_EQ(office::count_slide_entries(names), 3u);
}

}  // namespace

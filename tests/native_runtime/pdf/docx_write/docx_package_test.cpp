/*
 * Builds Word packages in memory, writes them as zip files into a temporary home and compares the
 * answer of check_docx_package with an expected code. The tables start from a package that the
 * checker accepts, apply one change to it and ask for the verdict, so a refusal can be traced to
 * that change. Limits are mostly tested from both sides or with declared sizes patched into the
 * zip headers, which keeps the files small. Further tests watch the memory taken for an oversize
 * entry, the embedded fonts, unreadable paths, and that an accepted file is left unchanged.
 */
#include "native_runtime/pdf/docx_write/docx_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "image_codec/allocation_watch.h"
#include "native_runtime/pdf/docx_support/docx_support.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace native_runtime::pdf::docx_write;
using docx_test::Package;

// The cases separate three answers: kInvalid for content that breaks a rule, kLarge for a package
// over a limit, and kPath for a path that cannot be read as a file.
const std::string kInvalid = "pdf-to-word:output-invalid";
const std::string kLarge = "pdf-to-word:output-large";
const std::string kPath = "pdf-to-word:output-path";
// A prefix that ends in a slash; the short type name is appended, so kRel + "image" gives the full
// relationship type.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Googletest makes a new fixture object for each test, so every test gets its own home and starts
// counting from zero.
class DocxPackage : public ::testing::Test {
 protected:
  std::string verdict(const Package& package) {
    // The number keeps the files of one test apart, since a table calls this many times in the
    // same home: the first is package1.docx, the next package2.docx.
    const fs::path path = home.root() / ("package" + std::to_string(++count) + ".docx");
    docx_test::write_zip(path, package);
    return verdict(path);
  }
  std::string verdict(const fs::path& path) {
    // Success and failure are folded into one string, so a table can hold "accepted" beside the
    // error codes and a mismatch prints the code that came back.
    const auto checked = check_docx_package(home.env(), path);
    return checked ? "accepted" : checked.error();
  }

  // The document's relationships with `extra` added.
  static std::string document_rels(const std::string& extra) {
    // Repeats the relationships to the styles and both images, because callers replace the whole
    // part with this text. Extra entries use rId9 to stay clear of rId1 to rId3.
    return docx_test::relationships_xml({docx_test::relationship("rId1", kRel + "styles", "styles.xml"),
                                         docx_test::relationship("rId2", kRel + "image", "media/image1.png"),
                                         docx_test::relationship("rId3", kRel + "image", "media/image2.jpeg"), extra});
  }
  // Opens `depth` elements around `inside` and closes them again. The cases use it on both sides
  // of the nesting limit: 128 start tags around <b/> pass, 129 are refused, so an empty-element
  // tag inside the deepest element does not count as a further level.
  static std::string nested(int depth, std::string_view inside) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "<a>";
    out += inside;
    for (int i = 0; i < depth; ++i) out += "</a>";
    return out;
  }

  test_support::TempHome home{"docx-package"};
  int count = 0;
};

// One row of a table: `change` edits a fresh package in place, `expected` is the verdict string,
// and `what` names the row when it fails.
struct PackageCase {
  const char* what;
  std::function<void(Package&)> change;
  std::string expected;
};

// The baseline for the other tests: if the unchanged package were refused, the kInvalid rows would
// prove nothing. The stored form and the ZIP64 end record must be accepted as well.
TEST_F(DocxPackage, TheMinimalDocumentPasses) {
  EXPECT_EQ(verdict(docx_test::minimal_package()), "accepted");
  Package stored = docx_test::minimal_package();
  stored.stored = true;
  EXPECT_EQ(verdict(stored), "accepted");
  Package zip64 = docx_test::minimal_package();
  zip64.zip64 = true;
  EXPECT_EQ(verdict(zip64), "accepted");
}

TEST_F(DocxPackage, Cases) {
  // The long names sit on either side of the limit: "word/media/" has 11 bytes and ".png" has 4,
  // so 225 letters make 240 bytes and pass, while 226 make 241 and are refused.
  const PackageCase cases[] = {
      // Accepted shapes.
      {"Notes.XML checked as XML", [](Package& p) { p.add("Notes.XML", "<notes><n/></notes>"); }, "accepted"},
      {"Notes.XML that is not XML", [](Package& p) { p.add("Notes.XML", "<notes>"); }, kInvalid},
      {"a PNG of any size in docProps",
       [](Package& p) {
         // Width starts at byte 16 and height at byte 20 of a PNG, both big-endian, so these are
         // the two high bytes of each side and both sides exceed two thousand million pixels.
         std::string png = docx_test::png_bytes();
         png[16] = png[17] = png[20] = png[21] = '\x7F';  // IHDR: a huge picture, never decoded
         p.add("docProps/thumbnail.png", png);
       },
       "accepted"},
      {"folder entries", [](Package& p) { p.add("word/", ""), p.add("word/media/", ""); }, "accepted"},
      {"a name of 240 bytes",
       [](Package& p) { p.add("word/media/" + std::string(225, 'a') + ".png", docx_test::png_bytes()); },
       "accepted"},
      {"a code page 437 name and its target",
       [](Package& p) {
         // The entry is added without a name because raw_name supplies the stored bytes. Byte 0x81
         // is u-umlaut in code page 437, and the relationship spells the same letter in UTF-8 as
         // C3 BC, so the target resolves only if the checker converts the entry name first.
         p.add("", docx_test::png_bytes());
         p.entries.back().raw_name = "word/media/\x81.png";
         p.at("word/_rels/document.xml.rels") =
             document_rels(docx_test::relationship("rId9", kRel + "image", "media/\xC3\xBC.png"));
       },
       "accepted"},
      {"a blank in a name", [](Package& p) { p.add("word/media/a b.png", docx_test::png_bytes()); }, "accepted"},
      {"a NUL in a name",
       [](Package& p) {
         // The length has to be given, as a plain literal would end at the NUL: 11 bytes of
         // folder, then a, NUL and b, then 4 of extension make 18.
         p.add("", docx_test::png_bytes());
         p.entries.back().raw_name = std::string("word/media/a\0b.png", 18);
       },
       kInvalid},
      {"128 nested start tags and an empty-element tag",
       [](Package& p) { p.add("word/deep.xml", nested(128, "<b/>")); }, "accepted"},
      // Entry counts and names.
      {"3 entries",
       [](Package& p) {
         // Keeps the first three entries, so the order in which the minimal package lists its
         // parts decides what is left.
         p.entries.resize(3);
       },
       kInvalid},
      {"4001 entries",
       [](Package& p) {
         // Counting starts at the entries already present, so the total is exact: with 7 in place,
         // i runs from 7 to 4000 and adds 3994, which makes 4001.
         for (int i = static_cast<int>(p.entries.size()); i < 4001; ++i) {
           p.add("word/media/p" + std::to_string(i) + ".png", docx_test::png_bytes());
         }
       },
       kInvalid},
      {"4000 entries",
       [](Package& p) {
         // The same filling stopped one earlier, at the largest count that is accepted.
         for (int i = static_cast<int>(p.entries.size()); i < 4000; ++i) {
           p.add("word/media/p" + std::to_string(i) + ".png", docx_test::png_bytes());
         }
       },
       "accepted"},
      {"word/vbaProject.bin", [](Package& p) { p.add("word/vbaProject.bin", "x"); }, kInvalid},
      {"word/activeX/activeX1.xml", [](Package& p) { p.add("word/activeX/activeX1.xml", "<a/>"); }, kInvalid},
      {"word/EMBEDDINGS/x.bin", [](Package& p) { p.add("word/EMBEDDINGS/x.bin", "x"); }, kInvalid},
      {"a VBA folder", [](Package& p) { p.add("word/VBA/", ""); }, kInvalid},
      {"a repeated name", [](Package& p) { p.add("word/styles.xml", "<w:styles/>"); }, kInvalid},
      {"docProps/thumbnail.jpeg",
       [](Package& p) { p.add("docProps/thumbnail.jpeg", docx_test::jpeg_bytes(100, 80)); }, kInvalid},
      {"a JPEG in a media sub-folder",
       [](Package& p) { p.add("word/media/a/b.jpg", docx_test::jpeg_bytes(100, 80)); }, kInvalid},
      {"a .png without the signature", [](Package& p) { p.at("word/media/image1.png") = "GIF89a"; }, kInvalid},
      {"a .txt entry", [](Package& p) { p.add("word/notes.txt", "x"); }, kInvalid},
      {"word/fonts/font0.odttf", [](Package& p) { p.add("word/fonts/font0.odttf", "x"); }, kInvalid},
      {"word/fonts/font07.odttf", [](Package& p) { p.add("word/fonts/font07.odttf", "x"); }, kInvalid},
      {"a name with %", [](Package& p) { p.add("word/media/a%20b.png", docx_test::png_bytes()); }, kInvalid},
      {"a name with :", [](Package& p) { p.add("word/media/c:a.png", docx_test::png_bytes()); }, kInvalid},
      {"a name with \\", [](Package& p) { p.add("word\\media\\a.png", docx_test::png_bytes()); }, kInvalid},
      {"a leading /", [](Package& p) { p.add("/word/media/a.png", docx_test::png_bytes()); }, kInvalid},
      {"a .. component", [](Package& p) { p.add("word/../media/a.png", docx_test::png_bytes()); }, kInvalid},
      {"a name of 241 bytes",
       [](Package& p) { p.add("word/media/" + std::string(226, 'a') + ".png", docx_test::png_bytes()); }, kInvalid},
      {"a missing required part", [](Package& p) { p.remove("word/styles.xml"); p.add("word/x.xml", "<a/>"); },
       kInvalid},
      // Relationships.
      {"TargetMode External",
       [](Package& p) {
         // The target names an entry that exists, so the refusal cannot come from a dangling
         // target.
         p.at("word/_rels/document.xml.rels") = document_rels(docx_test::relationship(
             "rId9", kRel + "hyperlink", "media/image1.png", "TargetMode=\"External\""));
       },
       kInvalid},
      {"the target ../customXml/item1.xml",
       [](Package& p) {
         // The part is really added, so the target resolves to an entry and is still refused.
         p.add("customXml/item1.xml", "<a/>");
         p.at("word/_rels/document.xml.rels") =
             document_rels(docx_test::relationship("rId9", kRel + "customXml", "../customXml/item1.xml"));
       },
       kInvalid},
      {"a target naming no entry",
       [](Package& p) {
         // The package holds image1.png and image2.jpeg but no image9.png.
         p.at("word/_rels/document.xml.rels") =
             document_rels(docx_test::relationship("rId9", kRel + "image", "media/image9.png"));
       },
       kInvalid},
      {"an empty Target",
       [](Package& p) {
         p.at("word/_rels/document.xml.rels") = document_rels(docx_test::relationship("rId9", kRel + "image", ""));
       },
       kInvalid},
      {"an oleObject",
       [](Package& p) {
         // The target is an image that is present; what differs from an accepted relationship is
         // the type. The attachedTemplate row works the same way.
         p.at("word/_rels/document.xml.rels") =
             document_rels(docx_test::relationship("rId9", kRel + "oleObject", "media/image1.png"));
       },
       kInvalid},
      {"an attachedTemplate",
       [](Package& p) {
         p.at("word/_rels/document.xml.rels") =
             document_rels(docx_test::relationship("rId9", kRel + "attachedTemplate", "media/image1.png"));
       },
       kInvalid},
      // XML parts.
      {"a document without w:body",
       [](Package& p) {
         // Well-formed XML with the right root and namespace, but the paragraph stands directly
         // under the root.
         p.at("word/document.xml") = "<w:document xmlns:w=\"" + std::string(docx_test::kWordNamespace) +
                                     "\"><w:p/></w:document>";
       },
       kInvalid},
      {"a macro-enabled main document",
       [](Package& p) {
         // This must stay a reference, since a copy would leave the package unchanged. The search
         // text must occur in the part: otherwise find gives npos and replace throws, so a change
         // to the minimal package's content type shows up here.
         std::string& types = p.at("[Content_Types].xml");
         const std::string main = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
         types.replace(types.find(main), main.size(), "application/vnd.ms-word.document.macroEnabled.main+xml");
       },
       kInvalid},
      {"a DOCTYPE",
       [](Package& p) { p.at("word/styles.xml").insert(0, "<!DOCTYPE w:styles>"); }, kInvalid},
      {"a processing instruction",
       [](Package& p) {
         // Placed inside the root element, before the body, so it is not taken for an XML
         // declaration at the start of the part.
         std::string& doc = p.at("word/document.xml");
         doc.insert(doc.find("<w:body>"), "<?mso-application progid=\"Word.Document\"?>");
       },
       kInvalid},
      {"129 nested start tags", [](Package& p) { p.add("word/deep.xml", nested(129, "")); }, kInvalid},
      {"a second root", [](Package& p) { p.at("word/styles.xml") += "<w:styles/>"; }, kInvalid},
      {"an unmatched end tag",
       [](Package& p) {
         // The end tag goes in just before the body closes, where no paragraph is open, so the
         // element it claims to close does not match.
         std::string& doc = p.at("word/document.xml");
         doc.insert(doc.find("</w:body>"), "</w:p>");
       },
       kInvalid},
      // Entry data.
      {"a wrong CRC",
       [](Package& p) { p.patches.push_back({p.index("word/styles.xml"), {}, 0x12345678u}); }, kInvalid},
      {"data shorter than declared",
       [](Package& p) {
         // The headers promise ten bytes more than the entry's data holds; the data itself is
         // untouched.
         p.patch_size("word/styles.xml", static_cast<std::uint32_t>(p.at("word/styles.xml").size() + 10));
       },
       kInvalid},
      {"a declared size of exactly 64 MiB passes the size test",
       [](Package& p) { p.patch_size("word/media/image1.png", 67108864); }, kInvalid},
      // Sizes.
      {"entries over 256 MiB together",
       [](Package& p) {
         // Five times 60,000,000 is 300,000,000, over 256 MiB (268,435,456), while four would stay
         // under it. Each one alone is below 64 MiB, so the sum is what fails. The real data is a
         // tiny PNG, so the answer must come from the declared sizes before the mismatch with the
         // data is reported.
         for (int i = 0; i < 5; ++i) {
           p.add("word/media/big" + std::to_string(i) + ".png", docx_test::png_bytes());
           p.patch_size(p.entries.back().name, 60000000);
         }
       },
       kLarge},
      {"33 font parts",
       [](Package& p) {
         // The parts hold no real font, yet kLarge is expected, so the count has to be judged
         // before the contents.
         for (int i = 1; i <= 33; ++i) p.add("word/fonts/font" + std::to_string(i) + ".odttf", "x");
       },
       kLarge},
      {"a font part over 12 MiB",
       [](Package& p) {
         // 12 MiB is 12,582,912 bytes, so the declared size is one byte over.
         p.add("word/fonts/font1.odttf", "x");
         p.patch_size("word/fonts/font1.odttf", 12582913);
       },
       kLarge},
      {"font parts over 16 MiB together",
       [](Package& p) {
         // Each part declares 8 MiB plus one byte, well under the limit for a single font;
         // together they make 16,777,218, two bytes over 16 MiB.
         for (int i = 1; i <= 2; ++i) {
           p.add("word/fonts/font" + std::to_string(i) + ".odttf", "x");
           p.patch_size(p.entries.back().name, 8388609);
         }
       },
       kLarge},
      {"JPEG 8193 x 1", [](Package& p) { p.at("word/media/image2.jpeg") = docx_test::jpeg_bytes(8193, 1); }, kLarge},
      {"JPEG 4000 x 4001",
       [](Package& p) { p.at("word/media/image2.jpeg") = docx_test::jpeg_bytes(4000, 4001); }, kLarge},
      {"JPEG 8192 x 1953",
       [](Package& p) { p.at("word/media/image2.jpeg") = docx_test::jpeg_bytes(8192, 1953); }, "accepted"},
      {"a broken JPEG", [](Package& p) { p.at("word/media/image2.jpeg") = "\xFF\xD8\xFF\xFF\xD9"; }, kInvalid},
  };
  // A new package for each row keeps changes from adding up, and EXPECT lets the remaining rows
  // run after a failure.
  for (const auto& c : cases) {
    Package p = docx_test::minimal_package();
    c.change(p);
    EXPECT_EQ(verdict(p), c.expected) << c.what;
  }
}

// One byte over 64 MiB is declared for an entry of a few kilobytes. The table has the neighbouring
// case: exactly 64 MiB gets past the size test and is then refused as kInvalid, because the data
// is shorter.
TEST_F(DocxPackage, AnOversizeEntryIsRefusedWithoutInflatingIt) {
  Package p = docx_test::minimal_package();
  p.add("word/media/big.png", docx_test::png_bytes() + std::string(4096, '\0'));
  p.patch_size("word/media/big.png", 67108865);
  const fs::path path = home.root() / "big.docx";
  docx_test::write_zip(path, p);
  // Created after the archive is written, so that the writer's own buffers do not count.
  codec_test::AllocationWatch watch;
  const auto checked = check_docx_package(home.env(), path);
  EXPECT_EQ(checked ? "accepted" : checked.error(), kLarge);
  // A buffer sized from the declared length would take over 64 MiB; staying under 1 MiB shows that
  // the size was refused before such a buffer was made.
  EXPECT_LT(watch.largest(), 1u << 20);
}

// The package with fonts must pass first, since each row below starts from it.
TEST_F(DocxPackage, EmbeddedFonts) {
  EXPECT_EQ(verdict(docx_test::package_with_fonts()), "accepted");
  const PackageCase cases[] = {
      {"a font that may only be previewed",
       [](Package& p) { p.at("word/fonts/font1.odttf") = docx_test::font_bytes("pdf-fs0004"); }, kInvalid},
      {"the fonts swapped",
       [](Package& p) {
         // Both parts exist, so at() adds nothing and the two references stay valid during the
         // swap. Names and relationships stay put while the font data trades places.
         std::swap(p.at("word/fonts/font1.odttf"), p.at("word/fonts/font2.odttf"));
       },
       kInvalid},
      {"no font table", [](Package& p) { p.remove("word/fontTable.xml"); }, kInvalid},
      {"no font relationships", [](Package& p) { p.remove("word/_rels/fontTable.xml.rels"); }, kInvalid},
      {"a font table of 262,145 bytes",
       [](Package& p) {
         // Pads the table with an XML comment before its closing tag, so it stays well formed and
         // only its length is at fault. The markers <!-- and --> take 7 bytes: a table of 1,000
         // bytes gets 261,138 letters and ends at 262,145, one over 256 KiB. The table must start
         // out shorter than that, or the unsigned subtraction wraps.
         std::string& table = p.at("word/fontTable.xml");
         table.insert(table.size() - std::string_view("</w:fonts>").size(),
                      "<!--" + std::string(262145 - table.size() - 7, 'x') + "-->");
       },
       kLarge},
      {"a font relationships part of 65,537 bytes",
       [](Package& p) {
         // The same padding up to one byte over 64 KiB: 500 bytes of links would get 65,030
         // letters.
         std::string& links = p.at("word/_rels/fontTable.xml.rels");
         links.insert(links.size() - std::string_view("</Relationships>").size(),
                      "<!--" + std::string(65537 - links.size() - 7, 'x') + "-->");
       },
       kLarge},
      {"a font table part declared larger than it is",
       [](Package& p) { p.patch_size("word/fontTable.xml", 262145); }, kLarge},
  };
  // These rows start from the package with fonts, not from the minimal one.
  for (const auto& c : cases) {
    Package p = docx_test::package_with_fonts();
    c.change(p);
    EXPECT_EQ(verdict(p), c.expected) << c.what;
  }
}

// A missing file, a relative path and a folder answer kPath; a readable file that is no zip
// answers kInvalid, as its path is fine.
TEST_F(DocxPackage, PathsThatCannotBeReadAndFilesThatAreNoArchive) {
  EXPECT_EQ(verdict(home.root() / "missing.docx"), kPath);
  EXPECT_EQ(verdict(fs::path("relative.docx")), kPath);
  fs::create_directory(home.root() / "folder.docx");
  EXPECT_EQ(verdict(home.root() / "folder.docx"), kPath);
  const fs::path text = home.root() / "text.docx";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // check opens the file.
  std::ofstream(text) << "not an archive";
  EXPECT_EQ(verdict(text), kInvalid);
  // The check leaves the file as it was.
  const fs::path good = home.root() / "good.docx";
  docx_test::write_zip(good, docx_test::minimal_package());
  // Time and size are taken after writing and before the check, so a rewrite by the checker would
  // show in the comparison below.
  const auto before = fs::last_write_time(good);
  const auto size = fs::file_size(good);
  EXPECT_EQ(verdict(good), "accepted");
  EXPECT_EQ(fs::last_write_time(good), before);
  EXPECT_EQ(fs::file_size(good), size);
}

}  // namespace

/*
 * Tests the rules for font part names, generated font names and font keys, then the reader that
 * ties a package's embedded fonts together. An embed in the font table gives a relationship id,
 * the relationship gives a target, and the target must be one of the package's font parts. The
 * reader's cases each start from a valid FontTable, change it, and let read build both XML texts
 * from its current state. The result is either a record for each part or one of two error strings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "native_runtime/pdf/docx_fonts/docx_fonts.h"
#include "native_runtime/pdf/docx_support/docx_support.h"

namespace {

using namespace native_runtime::pdf::docx_fonts;
using namespace docx_test;

const std::string kInvalid = "pdf-to-word:output-invalid";
// Expected only where a part is one byte over its size limit; the other refusals give kInvalid.
const std::string kLarge = "pdf-to-word:output-large";

TEST(DocxFontEntry, NamesOneToNinetyNineWithoutALeadingZero) {
  for (const char* name : {"word/fonts/font1.odttf", "word/fonts/font12.odttf", "word/fonts/font99.odttf"}) {
    EXPECT_TRUE(is_docx_font_entry(name)) << name;
  }
  // Covers zero, a leading zero, no number, three digits, a change of case in the extension or
  // folder, and extra or missing path pieces.
  for (const char* name : {"word/fonts/font0.odttf", "word/fonts/font01.odttf", "word/fonts/font.odttf",
                           "word/fonts/font100.odttf", "word/fonts/font1.ODTTF", "Word/fonts/font1.odttf",
                           "word/fonts/font1a.odttf", "word/fonts/font1.odttf/", "fonts/font1.odttf"}) {
    EXPECT_FALSE(is_docx_font_entry(name)) << name;
  }
}

TEST(DocxFontEntry, GeneratedNamesAreTheTwoPrefixesAndLowerCaseHex) {
  EXPECT_TRUE(is_generated_font_name(kPdfName));
  EXPECT_TRUE(is_generated_font_name(kInkName));
  // A generated name is a known prefix and exactly 24 lower-case hex digits. The refused names
  // have capital digits, 23 digits, 25 digits, an unknown prefix and a prefix in lower case.
  EXPECT_FALSE(is_generated_font_name("PVPdf0123456789ABCDEF01234567"));
  EXPECT_FALSE(is_generated_font_name("PVPdf0123456789abcdef0123456"));
  EXPECT_FALSE(is_generated_font_name("PVPdf0123456789abcdef012345678"));
  EXPECT_FALSE(is_generated_font_name("PVXyz0123456789abcdef01234567"));
  EXPECT_FALSE(is_generated_font_name("pvpdf0123456789abcdef01234567"));
}

TEST(DocxFontKey, IsTheGuidsBytesReversed) {
  const auto key = parse_font_key("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  ASSERT_TRUE(key);
  // The hyphens are dropped and the byte pairs read from the end: the last pair, F0, becomes byte
  // 0 and the first pair, 0F, becomes byte 15. No group is swapped on its own.
  const FontKey expected{0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                         0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
  EXPECT_EQ(*key, expected);
  // Hex digits may be in either case and give the same key, but the braces and hyphen places are
  // fixed, as the refused forms below show.
  EXPECT_EQ(parse_font_key("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"), key);
  for (const char* bad : {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "{0F1E2D3C4-B5A-6978-8796-A5B4C3D2E1F0}",
                          "{0F1E2D3C-4B5A-6978-8796A-5B4C3D2E1F0}", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG}",
                          "(0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0)", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 }"}) {
    EXPECT_FALSE(parse_font_key(bad)) << bad;
  }
}

// The two parts and the font set of a package with two embedded fonts.
struct FontTable {
  // The defaults form a valid package, so a case needs to state only what it changes. The first
  // font has no embed and so needs no relationship or part.
  std::vector<std::string> fonts = {font_entry("Times New Roman", ""),
                                    font_entry(kPdfName, embed("embedRegular", "rIdF1")),
                                    font_entry(kInkName, embed("embedRegular", "rIdF2"))};
  std::vector<std::string> links = {relationship("rIdF1", kFontRelationshipType, "fonts/font1.odttf"),
                                    relationship("rIdF2", kFontRelationshipType, "fonts/font2.odttf")};
  // Parts carry their full package names, while relationship targets are relative to word/:
  // fonts/font1.odttf means word/fonts/font1.odttf.
  std::set<std::string> parts = {"word/fonts/font1.odttf", "word/fonts/font2.odttf"};
  // When set, it replaces the whole font table text, for cases that need another root element;
  // fonts is then not used by read.
  std::optional<std::string> table_text;  // instead of fonts

  // The XML is put together at the time of the call, so changes made to the lists before it take
  // effect.
  base::Result<DocxFontRecords> read() const {
    return read_docx_font_table(table_text ? *table_text : font_table_xml(fonts), relationships_xml(links), parts);
  }
};

TEST(DocxFontTable, GivesEveryFontPartItsFont) {
  const auto records = FontTable{}.read();
  // The message after the assertion is evaluated only on failure, so error() is not asked of a
  // successful result.
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(records->at("word/fonts/font1.odttf").name, kPdfName);
  EXPECT_EQ(records->at("word/fonts/font2.odttf").name, kInkName);
  // The record holds the parsed 16 bytes of the key, not the GUID text from the attribute.
  EXPECT_EQ(records->at("word/fonts/font1.odttf").key, *parse_font_key(kFontGuid));
}

struct TableCase {
  const char* what;
  // Receives the valid table by reference and edits it in place.
  std::function<void(FontTable&)> change;
  std::string expected;  // empty: accepted
};

TEST(DocxFontTable, Cases) {
  // Many cases capture these strings by reference; they outlive the case array because they are
  // declared before it in the same function.
  const std::string w = std::string(kWordNamespace);
  const std::string r = std::string(kRelationshipsNamespace);
  const std::string rel = std::string(kFontRelationshipType);
  const TableCase cases[] = {
      {"a lower-case key", [](FontTable& t) { t.fonts[1] = font_entry(kPdfName, embed("embedRegular", "rIdF1",
                                                                    "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}")); },
       ""},
      {"a key without braces",
       [](FontTable& t) {
         t.fonts[1] = font_entry(kPdfName, embed("embedRegular", "rIdF1", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
       },
       kInvalid},
      {"hyphens elsewhere",
       [](FontTable& t) {
         // The first hyphen stands one digit too late, so the length is still right and only the
         // place is wrong.
         t.fonts[1] = font_entry(kPdfName, embed("embedRegular", "rIdF1", "{0F1E2D3C4-B5A-6978-8796-A5B4C3D2E1F0}"));
       },
       kInvalid},
      {"no key", [](FontTable& t) { t.fonts[1] = font_entry(kPdfName, "<w:embedRegular r:id=\"rIdF1\"/>"); },
       kInvalid},
      {"an absolute target",
       [&](FontTable& t) { t.links[0] = relationship("rIdF1", rel, "/word/fonts/font1.odttf"); }, kInvalid},
      {"a target outside the fonts",
       [&](FontTable& t) { t.links[0] = relationship("rIdF1", rel, "media/image1.png"); }, kInvalid},
      {"a target the package lacks",
       [&](FontTable& t) { t.links[0] = relationship("rIdF1", rel, "fonts/font3.odttf"); }, kInvalid},
      {"a font part no embed names", [](FontTable& t) { t.parts.insert("word/fonts/font3.odttf"); }, kInvalid},
      {"a relationship no embed uses",
       [&](FontTable& t) {
         // The new part and its relationship agree with each other, so the missing embed is what
         // remains wrong.
         t.parts.insert("word/fonts/font3.odttf");
         t.links.push_back(relationship("rIdF3", rel, "fonts/font3.odttf"));
       },
       kInvalid},
      {"two regular embeds of one font",
       [&](FontTable& t) {
         // The third font is dropped so that rIdF2 is still used once; the refusal is then for the
         // repeated kind, not for a shared id.
         t.fonts.pop_back();
         t.fonts[1] = font_entry(kPdfName, embed("embedRegular", "rIdF1") + embed("embedRegular", "rIdF2"));
       },
       kInvalid},
      {"the same embed in two entries of one name",
       [](FontTable& t) { t.fonts[2] = font_entry(kPdfName, embed("embedRegular", "rIdF2")); }, kInvalid},
      {"two kinds of one font",
       [](FontTable& t) {
         t.fonts.pop_back();
         // The same layout as the refused pair above, but regular and bold are different kinds, so
         // one name may hold both.
         t.fonts[1] = font_entry(kPdfName, embed("embedRegular", "rIdF1") + embed("embedBold", "rIdF2"));
       },
       ""},
      {"two embeds of one part",
       [](FontTable& t) { t.fonts[2] = font_entry(kInkName, embed("embedRegular", "rIdF1")); }, kInvalid},
      {"two relationships to one part",
       [&](FontTable& t) { t.links[1] = relationship("rIdF2", rel, "fonts/font1.odttf"); }, kInvalid},
      {"a font not named by a generated name",
       [](FontTable& t) { t.fonts[1] = font_entry("DejaVu Sans", embed("embedRegular", "rIdF1")); }, kInvalid},
      {"a generated name in capitals",
       [](FontTable& t) {
         t.fonts[1] = font_entry("PVPdf0123456789ABCDEF01234567", embed("embedRegular", "rIdF1"));
       },
       kInvalid},
      {"an embed outside a font", [](FontTable& t) { t.fonts[0] += embed("embedRegular", "rIdF1"); }, kInvalid},
      {"another embed element",
       [](FontTable& t) { t.fonts[1] = font_entry(kPdfName, embed("embedRegular", "rIdF1") + embed("embedX", "rIdF1")); },
       kInvalid},
      {"an embed of another prefix",
       [](FontTable& t) { t.fonts[1] = font_entry(kPdfName, "<x:embedRegular xmlns:x=\"u\" r:id=\"rIdF1\" w:fontKey=\"" +
                                                                std::string(kFontGuid) + "\"/>"); },
       kInvalid},
      {"an unknown relationship id",
       [](FontTable& t) { t.fonts[1] = font_entry(kPdfName, embed("embedRegular", "rIdF9")); }, kInvalid},
      {"a font inside a font",
       [](FontTable& t) { t.fonts[1] = font_entry(kPdfName, font_entry("x", "") + embed("embedRegular", "rIdF1")); },
       kInvalid},
      {"a font without a name",
       [](FontTable& t) { t.fonts[0] = "<w:font><w:charset w:val=\"00\"/></w:font>"; }, kInvalid},
      {"a font of another prefix", [](FontTable& t) { t.fonts[0] = "<x:font xmlns:x=\"u\" w:name=\"a\"/>"; },
       kInvalid},
      {"an empty-element font", [](FontTable& t) { t.fonts[0] = "<w:font w:name=\"Arial\"/>"; }, ""},
      {"another root",
       [&](FontTable& t) { t.table_text = "<w:fontz xmlns:w=\"" + w + "\" xmlns:r=\"" + r + "\"/>"; }, kInvalid},
      {"a root of another namespace",
       [&](FontTable& t) {
         // One letter added to the namespace address is enough: the prefix w is the usual one, but
         // what it stands for is not.
         t.table_text = "<w:fonts xmlns:w=\"" + w + "x\" xmlns:r=\"" + r + "\">" + t.fonts[1] + t.fonts[2] + "</w:fonts>";
       },
       kInvalid},
      {"a root without the relationships namespace",
       [&](FontTable& t) { t.table_text = "<w:fonts xmlns:w=\"" + w + "\">" + t.fonts[1] + t.fonts[2] + "</w:fonts>"; },
       kInvalid},
      {"fonts inside the fonts",
       [&](FontTable& t) { t.fonts.push_back("<w:fonts xmlns:w=\"" + w + "\" xmlns:r=\"" + r + "\"/>"); }, kInvalid},
      {"an external font relationship",
       [&](FontTable& t) { t.links[0] = relationship("rIdF1", rel, "fonts/font1.odttf", "TargetMode=\"External\""); },
       kInvalid},
      {"an internal font relationship",
       [&](FontTable& t) { t.links[0] = relationship("rIdF1", rel, "fonts/font1.odttf", "TargetMode=\"Internal\""); },
       ""},
      {"another relationship type",
       [&](FontTable& t) { t.links[0] = relationship("rIdF1", rel + "s", "fonts/font1.odttf"); }, kInvalid},
      {"a repeated id", [&](FontTable& t) { t.links[1] = relationship("rIdF1", rel, "fonts/font2.odttf"); },
       kInvalid},
      {"an id of 64 bytes",
       [&](FontTable& t) {
         // The id is changed in the relationship and in the embed together, so the two still match
         // and only its length is tested. 64 bytes is the longest accepted.
         const std::string id(64, 'i');
         t.links[0] = relationship(id, rel, "fonts/font1.odttf");
         t.fonts[1] = font_entry(kPdfName, embed("embedRegular", id));
       },
       ""},
      {"an id of 65 bytes",
       [&](FontTable& t) {
         const std::string id(65, 'i');
         t.links[0] = relationship(id, rel, "fonts/font1.odttf");
         t.fonts[1] = font_entry(kPdfName, embed("embedRegular", id));
       },
       kInvalid},
      {"an empty id", [&](FontTable& t) { t.links[0] = relationship("", rel, "fonts/font1.odttf"); }, kInvalid},
      {"33 font relationships",
       [&](FontTable& t) {
         // Keeps only the font without an embed, then builds 33 parts and 33 relationships that
         // match one to one, with numbers inside the allowed 1 to 99.
         t.fonts.resize(1);
         t.links.clear();
         t.parts.clear();
         for (int i = 1; i <= 33; ++i) {
           const std::string n = std::to_string(i);
           t.parts.insert("word/fonts/font" + n + ".odttf");
           t.links.push_back(relationship("rId" + n, rel, "fonts/font" + n + ".odttf"));
         }
       },
       kInvalid},
      {"a document type in the relationships",
       [](FontTable& t) { t.links.insert(t.links.begin(), "<!DOCTYPE x>"); }, kInvalid},
      {"a font table of 262,145 bytes",
       [](FontTable& t) {
         const std::size_t have = font_table_xml(t.fonts).size();
         // The comment marks take 4 + 3 = 7 bytes, and entries are copied into the text as they
         // are, so have + 7 + (262145 - have - 7) is exactly 262,145, one byte over 256 KiB.
         t.fonts.push_back("<!--" + std::string(262145 - have - 7, 'x') + "-->");
       },
       kLarge},
      {"a font table of 262,144 bytes",
       [](FontTable& t) {
         const std::size_t have = font_table_xml(t.fonts).size();
         // Exactly 256 KiB is still accepted, and the padding comment itself does no harm.
         t.fonts.push_back("<!--" + std::string(262144 - have - 7, 'x') + "-->");
       },
       ""},
      {"a relationships part of 65,537 bytes",
       [](FontTable& t) {
         const std::size_t have = relationships_xml(t.links).size();
         // The relationships part has a smaller limit of its own: 65,537 is 64 KiB plus one.
         t.links.push_back("<!--" + std::string(65537 - have - 7, 'x') + "-->");
       },
       kLarge},
  };
  for (const auto& c : cases) {
    // A new table for each case keeps one change from leaking into the next.
    FontTable t;
    c.change(t);
    const auto records = t.read();
    if (c.expected.empty()) {
      EXPECT_TRUE(records) << c.what << ": " << records.error();
    } else {
      // error() is read only when there is no value; an unexpected success shows up as "accepted"
      // in the failure message.
      EXPECT_EQ(records ? std::string("accepted") : records.error(), c.expected) << c.what;
    }
  }
}

}  // namespace

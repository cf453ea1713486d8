/*
 * Checks how a single XML part of a Word package is judged from its text, its part name and the
 * names of the entries in the package. The part name selects the rules, so the same XML can be
 * accepted under one name and refused under another. Tables feed small documents through
 * verdict(), with rels() and nested() building the repetitive ones. No package is zipped: kEntries
 * is the list that relationship targets are looked up in.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "native_runtime/pdf/docx_write/docx_package.h"

namespace {

using namespace native_runtime::pdf::docx_write;

// Refusals share this one code, so a test can't tell which rule fired. For that reason a refused
// case is best kept one small change away from an accepted one.
const std::string kInvalid = "pdf-to-word:output-invalid";
// Several names are here so that a wrong rule would find a match. "customXml/item1.xml" exists, so
// a "../" target is refused for its dots and not for being missing; "word/x.xml" exists to catch a
// target resolved against the wrong folder. Removing an entry can leave a test passing for another
// reason.
const std::set<std::string> kEntries = {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                                        "word/_rels/document.xml.rels", "word/media/image1.png",
                                        "word/media/a b.png", "customXml/item1.xml", "word/a/b.xml", "word/x.xml"};

std::string verdict(std::string_view xml, std::string_view part) {
  const auto checked = check_docx_xml_part(xml, part, kEntries);
  return checked ? "accepted" : checked.error();
}

// The attributes go in exactly as written, so escapes, repeated attributes and odd characters
// reach the checker untouched. The root has to be Relationships, because a rels part with another
// root is refused whatever it contains.
std::string rels(std::string_view attributes) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r\" " +
         std::string(attributes) + "/></Relationships>";
}

// nested(2, "<b/>") gives "<a><a><b/></a></a>". Depth counts the wrapping elements only, not what
// is put inside.
std::string nested(int depth, std::string_view inside) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "<a>";
  out += inside;
  for (int i = 0; i < depth; ++i) out += "</a>";
  return out;
}

TEST(DocxXmlPart, RelationshipTargetsResolveAgainstTheRelsParent) {
  struct Case {
    std::string part;
    std::string attributes;
    std::string expected;
  };
  // The base is the folder that holds _rels: "word/_rels/document.xml.rels" gives "word/", so
  // "media/image1.png" becomes "word/media/image1.png", while "word/media/image1.png" becomes
  // "word/word/media/image1.png" and is not found. For "_rels/.rels" the base is the package root.
  // With two _rels folders, "x.xml" becomes "word/_rels/a/x.xml", which is missing; the first
  // _rels would have led to the existing "word/x.xml". Lookup is case-sensitive, and targets with
  // dot segments, empty segments, a leading slash or percent signs are refused without being
  // normalised.
  const Case cases[] = {
      {"word/_rels/document.xml.rels", "Type=\"t/image\" Target=\"media/image1.png\"", "accepted"},
      {"word/_rels/document.xml.rels", "Type=\"t/image\" Target=\"media/a b.png\"", "accepted"},
      {"word/_rels/document.xml.rels", "Type=\"t/image\" Target=\"media/image1.png\" TargetMode=\"Internal\"",
       "accepted"},
      {"word/_rels/document.xml.rels", "Target=\"a/b.xml\"", "accepted"},
      {"_rels/.rels", "Type=\"t/officeDocument\" Target=\"word/document.xml\"", "accepted"},
      {"word/a/_rels/b.xml.rels", "Target=\"b.xml\"", "accepted"},
      // resolved against the last "/_rels/"
      {"word/_rels/a/_rels/x.rels", "Target=\"x.xml\"", kInvalid},
      {"_rels/.rels", "Target=\"document.xml\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"word/media/image1.png\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image2.png\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/Image1.png\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"../customXml/item1.xml\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/./image1.png\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media//image1.png\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"\"", kInvalid},
      {"word/_rels/document.xml.rels", "Type=\"t\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"/word/media/image1.png\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png#x\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png?x\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image1%2Epng\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media\\image1.png\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"file:media/image1.png\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"https://example.com/x.png\" TargetMode=\"External\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png\" TargetMode=\"internal\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png\" Type=\"x/oleObject\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png\" Type=\"x/attachedTemplate\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png\" Type=\"x/aFChunk\"", kInvalid},
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png\" Type=\"x/vbaProject\"", kInvalid},
      // as written: the refused words are matched in their own letter case
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png\" Type=\"x/OLEOBJECT\"", "accepted"},
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png\" Type=\"x&#58;y\"", "accepted"},
      {"word/_rels/document.xml.rels", "Target=\"media&#47;image1.png\"", "accepted"},  // unescaped first
      {"word/_rels/document.xml.rels", "Target=\"media/image1.png\" Target=\"x\"", kInvalid},
  };
  // The part and the attributes are printed on failure, since many rows share the same part name.
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(rels(c.attributes), c.part), c.expected) << c.part << " " << c.attributes;
  }
  // In any part, prefixed or not.
  EXPECT_EQ(verdict("<x:r xmlns:x=\"u\"><x:Relationship Target=\"../customXml/item1.xml\"/></x:r>", "word/x.xml"),
            kInvalid);
  // A part outside any _rels folder resolves its targets from the package root, so "word/x.xml" is
  // found as it stands and is not looked up as "word/word/x.xml".
  EXPECT_EQ(verdict("<r><Relationship Target=\"word/x.xml\"/></r>", "word/x.xml"), "accepted");
}

TEST(DocxXmlPart, RootsDepthAndShape) {
  struct Case {
    const char* what;
    std::string xml;
    std::string part;
    std::string expected;
  };
  // The limit is 128 open elements. An empty-element tag does not count towards it, so "<b/>"
  // still fits inside 128 levels, while a 129th start tag is refused. Tags inside CDATA are text,
  // and the XML declaration is allowed though other processing instructions are not. The root
  // rules go by the part name: "word/styles.xml" needs a styles root, and "word/document.xml"
  // needs a body. The same document without a body passes as "word/x.xml" or "Word/document.xml".
  const Case cases[] = {
      {"128 nested start tags", nested(128, ""), "word/x.xml", "accepted"},
      {"and an empty-element tag inside", nested(128, "<b/>"), "word/x.xml", "accepted"},
      {"and an empty-element tag written with a blank", nested(128, "<b />"), "word/x.xml", "accepted"},
      {"129 nested start tags", nested(129, ""), "word/x.xml", kInvalid},
      {"an empty root", "<a/>", "word/x.xml", "accepted"},
      {"a second root", "<a/><a/>", "word/x.xml", kInvalid},
      {"an unmatched end tag", "<a></b>", "word/x.xml", kInvalid},
      {"a stray end tag", "<a></a></a>", "word/x.xml", kInvalid},
      {"no root", "<!-- nothing -->", "word/x.xml", kInvalid},
      {"a processing instruction", "<a><?mso-application progid=\"Word.Document\"?></a>", "word/x.xml", kInvalid},
      {"a document type", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", "word/x.xml",
       kInvalid},
      {"text, CDATA and comments", "<?xml version=\"1.0\"?><a>x &lt; y<![CDATA[<b>]]><!--c--></a>", "word/x.xml",
       "accepted"},
      {"styles under another root", "<w:document xmlns:w=\"u\"/>", "word/styles.xml", kInvalid},
      {"styles", "<w:styles xmlns:w=\"u\"/>", "word/styles.xml", "accepted"},
      {"a rels part under another root", "<Types/>", "word/_rels/x.rels", kInvalid},
      {"a document without a body", "<w:document xmlns:w=\"u\"><w:p/></w:document>", "word/document.xml", kInvalid},
      {"a document with a body", "<w:document xmlns:w=\"u\"><w:body/></w:document>", "word/document.xml",
       "accepted"},
      {"a body in another part", "<w:document xmlns:w=\"u\"><w:p/></w:document>", "word/x.xml", "accepted"},
      {"the document's name is exact", "<w:document xmlns:w=\"u\"><w:p/></w:document>", "Word/document.xml",
       "accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.xml, c.part), c.expected) << c.what;
}

// The content-type part must name the main document with the plain type, and no override may
// declare a macro-enabled one.
TEST(DocxXmlPart, ContentTypesDeclareThePlainMainDocument) {
  const std::string main = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
  // Wraps the overrides in the root that the part requires; an empty argument gives a part that
  // declares nothing.
  const auto types = [](std::string_view overrides) {
    return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" + std::string(overrides) +
           "</Types>";
  };
  const auto override_of = [](std::string_view part, std::string_view type) {
    return "<Override PartName=\"" + std::string(part) + "\" ContentType=\"" + std::string(type) + "\"/>";
  };
  EXPECT_EQ(verdict(types(override_of("/word/document.xml", main)), "[Content_Types].xml"), "accepted");
  EXPECT_EQ(verdict(types(""), "[Content_Types].xml"), kInvalid);
  // The part name is right but the type is the macro-enabled one, so there is no plain main
  // document.
  EXPECT_EQ(verdict(types(override_of("/word/document.xml",
                                      "application/vnd.ms-word.document.macroEnabled.main+xml")),
                    "[Content_Types].xml"),
            kInvalid);
  // The main document is declared correctly here, so the second override alone causes the refusal.
  // Its word is in capitals, so unlike the relationship types this match ignores letter case.
  EXPECT_EQ(verdict(types(override_of("/word/document.xml", main) +
                          override_of("/word/x.xml", "application/vnd.ms-word.MACROENABLED")),
                    "[Content_Types].xml"),
            kInvalid);
  // The type is compared exactly: one trailing blank is enough to refuse it. The part name is just
  // as strict, as "/Word/document.xml" below shows.
  EXPECT_EQ(verdict(types(override_of("/word/document.xml", main + " ")), "[Content_Types].xml"), kInvalid);
  EXPECT_EQ(verdict(types("<Override PartName=\"/word/document.xml\"/>"), "[Content_Types].xml"), kInvalid);
  EXPECT_EQ(verdict(types(override_of("/Word/document.xml", main)), "[Content_Types].xml"), kInvalid);
  // The override is valid, so the misspelled root is what is refused.
  EXPECT_EQ(verdict("<Typez>" + override_of("/word/document.xml", main) + "</Typez>", "[Content_Types].xml"),
            kInvalid);
  // The rules are the content-type part's own.
  EXPECT_EQ(verdict("<a>" + override_of("/word/document.xml", "x") + "</a>", "word/x.xml"), "accepted");
}

}  // namespace

// An office package's links: relationships and OpenDocument parts read as
// text, OpenDocument link texts, and whole packages written by Python's
// zipfile, with their size limits.
#include "native_runtime/office/package/package_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "office_fixtures.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace office = native_runtime::office;
using office::PackageLinks;

// The body is pasted between the root tags as it is, so rows can pass one element, several or
// none. The root binds the package relationships namespace as the default one, and the unprefixed
// elements in the body fall under it.
std::string relationships(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         body + "</Relationships>";
}

// Only the last step of the type address varies: relation("image", "a.png") gives a Type that ends
// in /relationships/image. The extra text lands directly behind the closing quote of Target, so it
// must begin with a space or the XML breaks. The Id is fixed, so two calls in one body would
// repeat it.
std::string relation(const std::string& type, const std::string& target, const std::string& extra = {}) {
  return R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" +
         type + R"(" Target=")" + target + "\"" + extra + "/>";
}

// The prefixes that most rows use are bound here on the root. A row that needs a different
// binding, such as q, declares it on its own element. The body is not escaped.
std::string odf(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
         R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
         R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
         R"( xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0")"
         R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
         R"( xmlns:xlink="http://www.w3.org/1999/xlink"><office:body>)" +
         body + "</office:body></office:document-content>";
}

// In the well-formed rows TargetMode and the type decide, not the target text: x.xlsx is External
// once the mode says so. The mode is compared with blanks trimmed and letter case ignored, so
// "external" and " External " both count. The hyperlink type is the exception and stays Inside.
TEST(PackageLinks, Relationships) {
  const struct {
    std::string xml;
    PackageLinks verdict;
  } rows[] = {
      {relationships(relation("image", "../media/image1.png")), PackageLinks::Inside},
      {relationships(relation("image", "file:///home/u/secret.png", R"( TargetMode="External")")),
       PackageLinks::External},
      {relationships(relation("image", "http://127.0.0.1:9/s.png", R"( TargetMode="external")")),
       PackageLinks::External},
      {relationships(relation("oleObject", "x.xlsx", R"( TargetMode=" External ")")), PackageLinks::External},
      {relationships(relation("externalLinkPath", "other.xlsx", R"( TargetMode="External")")), PackageLinks::External},
      // A hyperlink is followed only when clicked.
      {relationships(relation("hyperlink", "https://example.org/", R"( TargetMode="External")")), PackageLinks::Inside},
      {relationships(relation("image", "../media/a.png", R"( TargetMode="Internal")")), PackageLinks::Inside},
      // Any prefix for the same namespace is the same element.
      {R"(<r:Relationships xmlns:r="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<r:Relationship Id="a" Type="x/image" Target="file:///s.png" TargetMode="External"/></r:Relationships>)",
       PackageLinks::External},
      {"<Relationships><Relationship", PackageLinks::Malformed},
      {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY m \"External\">]><Relationships/>", PackageLinks::Malformed},
      {"<a><b x:y='1'/></a>", PackageLinks::Malformed},
      {"", PackageLinks::Malformed},
  };
  // The Malformed rows fail for different reasons: a tag cut short, a DOCTYPE (refused although
  // the XML is well formed), a prefix x that is never bound although the tags balance, and empty
  // text. Rows have no names, so the XML itself is printed on a mismatch.
  for (const auto& row : rows) EXPECT_EQ(office::scan_relationships_xml(row.xml), row.verdict) << row.xml;
}

// OpenDocument has no TargetMode, so the address itself decides. A relative path that stays within
// the package is Inside; one that climbs out, starts with a slash or names a scheme is External.
// The element matters too: the same kind of address on text:a or draw:a is ignored, while an image
// nested in draw:a is still judged.
TEST(PackageLinks, OpenDocumentParts) {
  const struct {
    std::string body;
    PackageLinks verdict;
  } rows[] = {
      {R"(<draw:frame><draw:image xlink:href="Pictures/1000.png"/></draw:frame>)", PackageLinks::Inside},
      {R"(<draw:frame><draw:object xlink:href="./Object 1"/></draw:frame>)", PackageLinks::Inside},
      {R"(<draw:frame><draw:image xlink:href="../../secret.png"/></draw:frame>)", PackageLinks::External},
      {R"(<draw:frame><draw:image xlink:href="file:///home/u/secret.png"/></draw:frame>)", PackageLinks::External},
      {R"(<draw:frame><draw:image xlink:href="http://127.0.0.1:9/x.png"/></draw:frame>)", PackageLinks::External},
      {R"(<table:table-source xlink:href="file:///home/u/other.ods"/>)", PackageLinks::External},
      {R"(<form:button form:image-data="file:///home/u/secret.png"/>)", PackageLinks::External},
      {R"(<form:button form:image-data="Pictures/b.png"/>)", PackageLinks::Inside},
      // Hyperlinks are followed only when clicked.
      {R"(<text:p><text:a xlink:href="https://example.org/">x</text:a></text:p>)", PackageLinks::Inside},
      {R"(<draw:a xlink:href="file:///home/u/x.ods"><draw:frame/></draw:a>)", PackageLinks::Inside},
      // ...but a picture inside one is loaded.
      {R"(<draw:a xlink:href="#x"><draw:frame><draw:image xlink:href="/etc/x.png"/></draw:frame></draw:a>)",
       PackageLinks::External},
      // Another prefix bound to the link namespace is the same attribute.
      {R"(<draw:image xmlns:q="http://www.w3.org/1999/xlink" q:href="file:///s.png"/>)", PackageLinks::External},
      // The same local name in another namespace is not a link.
      {R"(<draw:image xmlns:q="urn:example" q:href="file:///s.png"/>)", PackageLinks::Inside},
  };
  for (const auto& row : rows) EXPECT_EQ(office::scan_odf_xml(odf(row.body)), row.verdict) << row.body;
  // These two texts go in without odf(): the wrapper would put the DOCTYPE inside the body, where
  // it is broken XML anyway. On its own it is well formed and must still be refused.
  EXPECT_EQ(office::scan_odf_xml("<!DOCTYPE a><a/>"), PackageLinks::Malformed);
  EXPECT_EQ(office::scan_odf_xml("<a><b></a>"), PackageLinks::Malformed);
}

TEST(PackageLinks, OpenDocumentLinkTexts) {
  // Steps up are allowed while the path stays at or below the package root: "Object
  // 1/../Pictures/x.png" goes one down and one up, then down again. An empty link counts as
  // inside, and so does a path followed by a query or fragment.
  for (const char* inside : {"", "#Sheet1.A1", "Pictures/1.png", "./Object 1", "Object 1/../Pictures/x.png",
                             " Pictures/x.png ", "Pictures/x.png?size=2#top", "a%20b.png"}) {
    EXPECT_TRUE(office::odf_link_inside_package(inside)) << inside;
  }
  // "Pictures/../../x.png" goes one down and two up, which ends above the root. Percent escapes
  // are decoded before the steps are counted: "%2e%2e/secret.png" is "../secret.png", and
  // "Pictures%2F..%2F..%2Fx.png" hides the first example. Backslashes count as separators, and a
  // leading blank does not hide the climb in " ../x".
  for (const char* outside : {"../secret.png", "../../secret.png", "Pictures/../../x.png", "/etc/passwd",
                              "\\\\server\\share\\x.png", "file:///tmp/x.png", "FILE:x", "http://127.0.0.1/x",
                              "C:\\x.png", "vnd.sun.star.script:Standard.M.Main?language=Basic", "%2e%2e/secret.png",
                              "Pictures%2F..%2F..%2Fx.png", "..\\secret.png", " ../x"}) {
    EXPECT_FALSE(office::odf_link_inside_package(outside)) << outside;
  }
}

// The packages are written in the documents folder of a temporary home, and the checks run with
// that same home's env(). GoogleTest builds a new fixture for each test, so no test sees the files
// of another.
class PackageFiles : public ::testing::Test {
 protected:
  fs::path zip(const std::string& name, const std::vector<office_test::ZipEntry>& entries, bool deflate = false) {
    const fs::path path = home_.documents() / name;
    office_test::write_zip(path, entries, deflate);
    return path;
  }
  test_support::TempHome home_{"office-package"};
};

TEST_F(PackageFiles, WholePackages) {
  // This relation is used twice below, and the entry name alone changes the verdict: in
  // slide9.xml.RELS it is External, in ppt/notes.xml it is never looked at.
  const std::string image = relation("image", "file:///s.png", R"( TargetMode="External")");
  // The image that the relationship names is not in the archive, yet the verdict is Inside: the
  // check judges where a link points, not whether its target exists.
  EXPECT_EQ(office::check_ooxml_links(home_.env(), zip("a.pptx", {{"[Content_Types].xml", "<Types/>"},
                                                                  {"ppt/slides/_rels/slide1.xml.rels",
                                                                   relationships(relation("image", "../m/1.png"))}})),
            PackageLinks::Inside);
  // Every relationships part counts, whatever its letter case.
  EXPECT_EQ(office::check_ooxml_links(home_.env(), zip("b.pptx",
                                                       {{"_rels/.rels", relationships("")},
                                                        {"ppt/slides/_rels/slide9.xml.RELS", relationships(image)}},
                                                       true)),
            PackageLinks::External);
  // Only .rels parts are read: the same text elsewhere is data.
  EXPECT_EQ(office::check_ooxml_links(home_.env(), zip("c.pptx", {{"ppt/notes.xml", relationships(image)}})),
            PackageLinks::Inside);
  // One byte above the limit is enough. A part of blanks only is not XML either, so TooLarge
  // instead of Malformed shows that the size is judged before the text is parsed. The part is
  // written with deflate on, where such a run packs very small, so the limit has to hold for the
  // unpacked size.
  EXPECT_EQ(
      office::check_ooxml_links(
          home_.env(), zip("d.pptx", {{"_rels/.rels", std::string(office::kMaxRelationshipPartBytes + 1, ' ')}}, true)),
      PackageLinks::TooLarge);
  // The mimetype entry is plain text and must not make the package Malformed, so not every entry
  // is parsed as XML.
  EXPECT_EQ(office::check_odf_links(home_.env(),
                                    zip("e.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                                  {"content.xml", odf("<draw:image xlink:href=\"Pictures/1.png\"/>")},
                                                  {"Object 1/content.xml", odf("")}})),
            PackageLinks::Inside);
  // A link in any XML part of the package, an embedded object's included.
  EXPECT_EQ(office::check_odf_links(home_.env(),
                                    zip("f.ods",
                                        {{"content.xml", odf("")},
                                         {"Object 1/styles.xml", odf("<draw:fill-image xlink:href=\"../x.png\"/>")}},
                                        true)),
            PackageLinks::External);
  // One part that does not parse decides the verdict for the whole package.
  EXPECT_EQ(office::check_odf_links(home_.env(), zip("g.ods", {{"content.xml", "<not xml"}})), PackageLinks::Malformed);
  // Not an archive at all, or one that cannot be read: refused, never waved on.
  const fs::path junk = home_.documents() / "junk.ods";
  // The text starts with the signature of a zip entry but has no central directory behind it, so a
  // look at the first bytes alone would take it for an archive.
  test_support::write_text(junk, std::string("PK\x03\x04 not really an archive"));
  EXPECT_EQ(office::check_odf_links(home_.env(), junk), PackageLinks::Malformed);
  // A file that does not exist gives the same verdict as a broken one, so a caller that accepts
  // only Inside refuses both.
  EXPECT_EQ(office::check_ooxml_links(home_.env(), home_.documents() / "missing.xlsx"), PackageLinks::Malformed);
}

}  // namespace

/*
 * Builds Word packages for the tests. A Package is an ordered list of named entries held in
 * memory, which a test can change before write_zip describes it as JSON and a Python script makes
 * the zip from that description. The XML helpers join strings without escaping or checking them,
 * so callers can also produce malformed parts. Font files are not generated here but read from a
 * folder fixed at build time. Problems are reported as gtest failures, and the helpers then go on
 * with what they have.
 */
#include "native_runtime/pdf/docx_support/docx_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/hex.h"
#include "image_codec/jpeg.h"
#include "os/process.h"
#include "support/png_builder.h"
#include "support/temp_home.h"

namespace docx_test {

namespace fs = std::filesystem;

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kFixtures = std::string(PLOVARIX_SOURCE_DIR) + "/tests/native_runtime/pdf/docx_support/docx_fixtures.py";

// Entry data travels as hex because a JSON string must be valid UTF-8, which image and font bytes
// are not.
std::string hex_of(std::string_view bytes) {
  return base::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The assertions leave only this function. After a failed run the caller carries on, and zip_bytes
// then reads whatever file there is, possibly none.
void run_fixtures(std::vector<std::string> args, std::string_view input = {}) {
  os::SpawnOptions options;
  options.program = kPython;
  options.args = std::move(args);
  // The script path must come before the caller's arguments, since Python takes its first argument
  // as the program to run.
  options.args.insert(options.args.begin(), kFixtures);
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto ran = os::run_with_deadline(options, std::chrono::seconds(120), input);
  ASSERT_TRUE(ran) << ran.error();
  // Both the status and its exit code are optional, so each is tested before it is read; the
  // script's error output is shown on failure.
  ASSERT_TRUE(ran->status && ran->status->code && *ran->status->code == 0) << ran->stderr_bytes;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Looks an entry up, or appends an empty one when the name is new, so assigning to the result
// either replaces or creates a part. The reference points into a vector and may dangle once
// another entry is added.
std::string& Package::at(std::string_view name) {
  const std::size_t i = index(name);
  if (i != SIZE_MAX) return entries[i].data;
  add(std::string(name), {});
  return entries.back().data;
}

std::size_t Package::index(std::string_view name) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name == name) return i;
  }
  // SIZE_MAX stands for "not found". When a name occurs twice, the first entry wins.
  return SIZE_MAX;
}

// Does not look for an existing entry, so a package can hold the same name twice; use at to
// replace a part.
void Package::add(std::string name, std::string data) { entries.push_back({std::move(name), std::move(data), {}}); }

// The name must be present, because the SIZE_MAX that index gives for a missing one is not a
// position that can be erased.
void Package::remove(std::string_view name) { entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index(name))); }

std::string relationship(std::string_view id, std::string_view type, std::string_view target, std::string_view extra) {
  std::string out = "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(type) + "\" Target=\"" +
                    std::string(target) + "\"";
  // extra is copied as written attribute text, for example a TargetMode with its quotes.
  if (!extra.empty()) out += " " + std::string(extra);
  return out + "/>";
}

std::string relationships_xml(const std::vector<std::string>& relationships) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // The fragments are joined as they come, so a test can also slip a comment or a document type
  // between the relationships.
  for (const auto& r : relationships) out += r;
  return out + "</Relationships>";
}

std::string png_bytes() {
  test_support::PngPicture p;
  p.width = 3, p.height = 2, p.colour_type = 2;
  // Colour type 2 is RGB, so 3 pixels by 2 rows by 3 samples gives 18 bytes.
  p.samples.assign(3 * 3 * 2, 200);
  const auto png = test_support::build_png(p);
  return std::string(png.begin(), png.end());
}

std::string jpeg_bytes(std::uint32_t width, std::uint32_t height) {
  // Sizes up to 256 by 256 are really encoded. For anything larger a 16 by 16 picture is encoded
  // and its header rewritten, so the file claims a size that its pixel data does not have.
  const bool small = width <= 256 && height <= 256;
  auto image = image_codec::make_image(small ? width : 16, small ? height : 16, image_codec::ColorType::Rgb, 8);
  // The values wrap at 256, which gives varied pixels without a picture file.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  const auto encoded = image_codec::encode_jpeg(image, 85);
  EXPECT_TRUE(encoded) << encoded.error();
  if (!encoded) return {};
  std::string bytes(encoded->begin(), encoded->end());
  if (!small) {
    // SOF0: FF C0, length, precision, height, width.
    const auto sof = bytes.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    // Past the two marker bytes come two of length and one of precision, so height starts at 5 and
    // width at 7, high byte first. A width of 5000 is 0x1388 and is written as 0x13, 0x88.
    bytes[sof + 5] = static_cast<char>(height >> 8), bytes[sof + 6] = static_cast<char>(height);
    bytes[sof + 7] = static_cast<char>(width >> 8), bytes[sof + 8] = static_cast<char>(width);
  }
  return bytes;
}

// The declared content types already cover odttf, so package_with_fonts can add font parts without
// touching this entry. Entries keep the order in which they are added here.
Package minimal_package() {
  const std::string ns = " xmlns:w=\"" + std::string(kWordNamespace) + "\" xmlns:r=\"" +
                         std::string(kRelationshipsNamespace) + "\"";
  Package p;
  p.add("[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
        "<Default Extension=\"odttf\" ContentType=\"application/vnd.openxmlformats-officedocument.obfuscatedFont\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
        "</Types>");
  p.add("_rels/.rels",
        relationships_xml({relationship(
            "rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
            "word/document.xml")}));
  p.add("word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document" + ns +
                                 "><w:body><w:p><w:r><w:t xml:space=\"preserve\">Hello &amp; welcome</w:t></w:r>"
                                 "</w:p><w:sectPr/></w:body></w:document>");
  p.add("word/styles.xml", "<w:styles" + ns + "><w:style w:type=\"paragraph\" w:styleId=\"Normal\"/></w:styles>");
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Targets are relative to word/. The document body does not refer to the pictures; these
  // relationships are their only link to it.
  p.add("word/_rels/document.xml.rels",
        relationships_xml({relationship("rId1", rel + "styles", "styles.xml"),
                           relationship("rId2", rel + "image", "media/image1.png"),
                           relationship("rId3", rel + "image", "media/image2.jpeg")}));
  p.add("word/media/image1.png", png_bytes());
  p.add("word/media/image2.jpeg", jpeg_bytes(100, 80));
  return p;
}

void write_zip(const fs::path& out, const Package& package) {
  nlohmann::json spec;
  spec["stored"] = package.stored;
  spec["zip64"] = package.zip64;
  spec["entries"] = nlohmann::json::array();
  for (const auto& entry : package.entries) {
    nlohmann::json e{{"hex", hex_of(entry.data)}};
    // A raw name replaces the ordinary one and is sent as hex, so it can hold bytes that are not
    // valid UTF-8.
    if (entry.raw_name) {
      e["name_hex"] = hex_of(*entry.raw_name);
    } else {
      e["name"] = entry.name;
    }
    spec["entries"].push_back(std::move(e));
  }
  spec["patches"] = nlohmann::json::array();
  for (const auto& patch : package.patches) {
    nlohmann::json p{{"entry", patch.entry}};
    // Only the fields that are set are sent, so a patch can name a size, a checksum or both.
    if (patch.size) p["size"] = *patch.size;
    if (patch.crc) p["crc"] = *patch.crc;
    spec["patches"].push_back(std::move(p));
  }
  run_fixtures({"package", out.string()}, spec.dump());
}

std::string zip_bytes(const Package& package) {
  // The folder is shared by all calls in the process; the atomic counter gives each call its own
  // file name, even across threads. The file is removed once its bytes are read.
  static test_support::TempDir folder("docx-zips");
  static std::atomic<int> count{0};
  const fs::path path = folder.path() / ("package" + std::to_string(++count) + ".docx");
  write_zip(path, package);
  std::string bytes = read_all(path);
  fs::remove(path);
  return bytes;
}

std::string font_bytes(std::string_view variant) {
  const fs::path path = fs::path(PLOVARIX_DOCX_FONT_DIR) / (std::string(variant) + ".odttf");
  // A missing variant fails the test here, by path, and the function then returns an empty string.
  EXPECT_TRUE(fs::exists(path)) << path;
  return read_all(path);
}

std::string font_table_xml(const std::vector<std::string>& fonts) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:fonts xmlns:w=\"" +
                    std::string(kWordNamespace) + "\" xmlns:r=\"" + std::string(kRelationshipsNamespace) + "\">";
  for (const auto& f : fonts) out += f;
  return out + "</w:fonts>";
}

// The embeds are placed after the charset and family elements; an empty string gives a font that
// is named but not embedded.
std::string font_entry(std::string_view name, std::string_view embeds) {
  return "<w:font w:name=\"" + std::string(name) + "\"><w:charset w:val=\"00\"/><w:family w:val=\"auto\"/>" +
         std::string(embeds) + "</w:font>";
}

// kind becomes the element name itself, such as embedRegular or embedBold, so a test can also ask
// for one that does not exist.
std::string embed(std::string_view kind, std::string_view id, std::string_view key) {
  return "<w:" + std::string(kind) + " r:id=\"" + std::string(id) + "\" w:fontKey=\"" + std::string(key) + "\"/>";
}

Package package_with_fonts() {
  Package p = minimal_package();
  // The whole part is replaced, so the three relationships of the minimal package are repeated and
  // the font table joins them as rId4.
  p.at("word/_rels/document.xml.rels") = relationships_xml(
      {relationship("rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles", "styles.xml"),
       relationship("rId2", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image",
                    "media/image1.png"),
       relationship("rId3", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image",
                    "media/image2.jpeg"),
       relationship("rId4", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable",
                    "fontTable.xml")});
  p.add("word/fontTable.xml",
        font_table_xml({font_entry("Times New Roman", ""), font_entry(kPdfName, embed("embedRegular", "rIdF1")),
                        font_entry(kInkName, embed("embedRegular", "rIdF2"))}));
  p.add("word/_rels/fontTable.xml.rels",
        relationships_xml({relationship("rIdF1", kFontRelationshipType, "fonts/font1.odttf"),
                           relationship("rIdF2", kFontRelationshipType, "fonts/font2.odttf")}));
  // The order matters: rIdF1 belongs to the pdf name and rIdF2 to the ink name, and the font check
  // refuses a file whose own names are those of the other font.
  p.add("word/fonts/font1.odttf", font_bytes("pdf"));
  p.add("word/fonts/font2.odttf", font_bytes("ink"));
  return p;
}

}  // namespace docx_test

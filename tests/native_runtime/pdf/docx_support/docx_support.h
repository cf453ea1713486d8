#pragma once
// Word packages for the package-check tests: a minimal document that
// passes, written by Python's zipfile (tests/.../docx_fixtures.py) with
// optional raw names and patched headers, and the embedded fonts made once
// at build time from DejaVu Sans with fontTools.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docx_test {

struct ZipEntry {
  std::string name;
  std::string data;
  std::optional<std::string> raw_name;  // stored bytes instead of `name`
};

// Overwrites entry `entry`'s declared size or checksum in both headers.
struct ZipPatch {
  std::size_t entry = 0;
  std::optional<std::uint32_t> size;
  std::optional<std::uint32_t> crc;
};

struct Package {
  std::vector<ZipEntry> entries;
  std::vector<ZipPatch> patches;
  bool stored = false;
  bool zip64 = false;  // the ZIP64 end record

  // The entry named `name`, added at the end when missing.
  std::string& at(std::string_view name);
  std::size_t index(std::string_view name) const;  // SIZE_MAX when missing
  void add(std::string name, std::string data);
  void remove(std::string_view name);
  void patch_size(std::string_view name, std::uint32_t size) { patches.push_back({index(name), size, {}}); }
};

inline constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kFontRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/font";

// [Content_Types].xml with the main-document Override, _rels/.rels,
// word/document.xml with a body, word/styles.xml, the document's
// relationships to the styles and to word/media/image1.png and
// word/media/image2.jpeg (a PNG and a 100 x 80 JPEG).
Package minimal_package();

// Relationship elements in a relationships part.
std::string relationships_xml(const std::vector<std::string>& relationships);
std::string relationship(std::string_view id, std::string_view type, std::string_view target,
                         std::string_view extra = {});

std::string png_bytes();
// A baseline JPEG of `width` x `height` pixels; sides above what is encoded
// here are written into the frame header of a small one.
std::string jpeg_bytes(std::uint32_t width, std::uint32_t height);

void write_zip(const std::filesystem::path& out, const Package& package);
// The archive's bytes.
std::string zip_bytes(const Package& package);

// The fonts, obfuscated with kFontGuid (the build made them).
inline constexpr std::string_view kFontGuid = PLOVARIX_DOCX_FONT_GUID;
inline constexpr std::string_view kInkName = PLOVARIX_DOCX_INK_NAME;
inline constexpr std::string_view kPdfName = PLOVARIX_DOCX_PDF_NAME;
// One of: pdf, pdf-fs0008, pdf-fs000c, pdf-fs0004, pdf-adjusted,
// pdf-mac-differs, pdf-gvar, pdf-svg, ink, ink-fs0008, ink-515, ink-large.
std::string font_bytes(std::string_view variant);

// word/fontTable.xml declaring `fonts` (each a w:font element's inside,
// name first), and a font entry for one embedded font.
std::string font_table_xml(const std::vector<std::string>& fonts);
std::string font_entry(std::string_view name, std::string_view embeds);
std::string embed(std::string_view kind, std::string_view id, std::string_view key = kFontGuid);

// The minimal package with two embedded fonts: word/fonts/font1.odttf (the
// "pdf" variant) and word/fonts/font2.odttf (the "ink" variant).
Package package_with_fonts();

}  // namespace docx_test

// The XML of a Word package: one part checked under a name chosen by the
// first byte, and the font table with its relationships (the rest split at
// the first 0xFF byte). Answers are only the check's codes; an accepted
// document part has a body; fonts go only to the package's font parts,
// under generated names.
#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/pdf/docx_fonts/docx_fonts.h"
#include "native_runtime/pdf/docx_write/docx_package.h"

namespace {

namespace pdf = native_runtime::pdf;

const std::array<const char*, 6> kParts = {"[Content_Types].xml", "word/document.xml", "word/styles.xml",
                                           "word/_rels/document.xml.rels", "_rels/.rels", "word/other.xml"};
const std::set<std::string> kEntries = {"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                        "word/styles.xml", "word/_rels/document.xml.rels", "word/media/image1.png",
                                        "word/fonts/font1.odttf", "word/fonts/font2.odttf"};
const std::set<std::string> kFontParts = {"word/fonts/font1.odttf", "word/fonts/font2.odttf"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view part = kParts[data[0] % kParts.size()];
  const std::string_view xml = fuzz::text_of(data + 1, size - 1);
  const auto checked = pdf::docx_write::check_docx_xml_part(xml, part, kEntries);
  FUZZ_CHECK(checked || checked.error() == "pdf-to-word:output-invalid");
  if (checked && part == "word/document.xml") FUZZ_CHECK(xml.find("body") != std::string_view::npos);

  const auto split = xml.find('\xFF');
  const std::string_view table = xml.substr(0, split);
  const std::string_view links = split == std::string_view::npos ? std::string_view() : xml.substr(split + 1);
  const auto fonts = pdf::docx_fonts::read_docx_font_table(table, links, kFontParts);
  if (!fonts) {
    FUZZ_CHECK(fonts.error() == "pdf-to-word:output-invalid" || fonts.error() == "pdf-to-word:output-large");
    return 0;
  }
  FUZZ_CHECK(fonts->size() == kFontParts.size());
  for (const auto& [name, font] : *fonts) {
    FUZZ_CHECK(kFontParts.contains(name));
    FUZZ_CHECK(pdf::docx_fonts::is_generated_font_name(font.name));
  }
  return 0;
}

#pragma once
// The embedded fonts of a Word package the front end made: which parts are
// font parts, the font table that declares them, and each obfuscated font
// file. Only fonts the front end generated (named "PVPdf" or "PVInk" and 24
// lower-case hexadecimal digits) may be embedded, each a plain TrueType
// file. Every refusal is "pdf-to-word:output-invalid", or
// "pdf-to-word:output-large" for font-table parts over their sizes; nothing
// is repaired.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace native_runtime::pdf::docx_fonts {

inline constexpr std::size_t kFontTableMaxBytes = 262144;
inline constexpr std::size_t kFontRelationshipsMaxBytes = 65536;
inline constexpr std::size_t kEmbeddedFontMaxBytes = 12582912;
inline constexpr std::size_t kInkFontMaxBytes = 2097152;

using FontKey = std::array<std::uint8_t, 16>;

struct DocxEmbeddedFont {
  std::string name;  // the w:name of its w:font entry
  FontKey key{};     // the obfuscation key: the w:fontKey GUID's bytes reversed
};

// Font part name -> its font, one entry per font part of the package.
using DocxFontRecords = std::map<std::string, DocxEmbeddedFont>;

// "word/fonts/font" + 1..99 without a leading zero + ".odttf".
bool is_docx_font_entry(std::string_view name);

// "PVPdf" or "PVInk" + 24 lower-case hexadecimal digits.
bool is_generated_font_name(std::string_view name);

// The key of a w:fontKey in its registry form "{8-4-4-4-12}" (digits of
// either case): the 16 bytes it reads as, in reverse order.
std::optional<FontKey> parse_font_key(std::string_view text);

// Checks word/fontTable.xml with its relationships part against the font
// parts the package holds; every font part must be declared exactly once.
base::Result<DocxFontRecords> read_docx_font_table(std::string_view font_table, std::string_view relationships,
                                                   const std::set<std::string>& font_parts);

// Removes the obfuscation in `bytes` (the caller's working copy, dropped
// afterwards) and checks the font file.
base::Status check_docx_embedded_font(std::span<std::uint8_t> bytes, const DocxEmbeddedFont& font);

}  // namespace native_runtime::pdf::docx_fonts

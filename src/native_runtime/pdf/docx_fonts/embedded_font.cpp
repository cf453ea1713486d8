#include <map>
#include <vector>

#include "native_runtime/pdf/docx_fonts/docx_fonts.h"
#include "native_runtime/pdf/docx_fonts/errors.h"

namespace native_runtime::pdf::docx_fonts {

namespace {

constexpr std::uint32_t kTrueTypeVersion = 0x00010000;
// In a TrueType file, head's adjustment word is chosen so that all words of the file add up to
// this value.
constexpr std::uint32_t kWholeFileSum = 0xB1B0AFBA;
constexpr std::uint32_t kHeadMagic = 0x5F0F3CF5;
// Leaves only the bits 0x0002, 0x0004, 0x0008, 0x0100 and 0x0200 open, which permissions_allowed
// narrows further.
constexpr std::uint16_t kRefusedPermissionBits = 0xFCF1;
constexpr std::uint32_t kMaxInkGlyphs = 515;  // an ink font has fewer
// These tags belong to SVG, bitmap, variable and CFF fonts; only static outlines in glyf are
// accepted.
constexpr std::string_view kRefusedTables[] = {"SVG ", "CBDT", "CBLC", "sbix", "fvar", "gvar", "CFF ", "CFF2"};

struct Table {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Big-endian reads over borrowed bytes. The caller must have shown that the whole field lies
// inside the file.
class FontBytes {
 public:
  explicit FontBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]); }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(bytes_[at]) << 24 | static_cast<std::uint32_t>(bytes_[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes_[at + 2]) << 8 | bytes_[at + 3];
  }
  // The sum of the big-endian words of [at, at + length), a final partial
  // word padded with zero bytes; the word at `skip` (a table-relative word
  // index) left out when given.
  std::uint32_t sum(std::size_t at, std::size_t length, std::size_t skip = static_cast<std::size_t>(-1)) const {
    std::uint32_t total = 0;
    std::size_t word = 0;
    for (std::size_t i = 0; i < length; i += 4, ++word) {
      if (word == skip) continue;
      std::uint32_t value = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        // With a length of 5, the second word is the fifth byte followed by three zero bytes;
        // bytes past the length are not read.
        value = value << 8 | (i + k < length ? bytes_[at + i + k] : 0u);
      }
      // The unsigned sum wraps at 32 bits, as TrueType checksums are defined.
      total += value;
    }
    return total;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

bool tag_character_allowed(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == ' ';
}

// The table directory; false when a record breaks a rule.
bool read_directory(const FontBytes& font, std::map<std::string, Table>& tables) {
  const std::uint16_t count = font.u16(4);
  if (count < 5 || count > 32) return false;
  // A header of 12 bytes and 16 per record: 10 tables end the directory at byte 172, the lowest
  // offset a table may then have.
  const std::size_t directory_end = 12 + 16 * static_cast<std::size_t>(count);
  if (directory_end > font.size()) return false;
  std::vector<Table> laid_out;  // earlier tables that take room
  for (std::size_t record = 12; record < directory_end; record += 16) {
    std::string tag;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t c = font.u8(record + k);
      if (!tag_character_allowed(c)) return false;
      tag.push_back(static_cast<char>(c));
    }
    const std::uint32_t checksum = font.u32(record + 4);
    const Table table{font.u32(record + 8), font.u32(record + 12)};
    if (table.offset < directory_end || table.offset % 4 != 0 || table.offset >= font.size()) return false;
    // Added in 64 bits, since two 32-bit values could wrap to a small sum and pass.
    if (static_cast<std::uint64_t>(table.offset) + table.length > font.size()) return false;
    // An empty table occupies no bytes, so it cannot overlap another and is left out of the
    // comparison.
    if (table.length != 0) {
      for (const Table& earlier : laid_out) {
        // Two ranges overlap when each starts before the other ends: 172 to 200 and 200 to 240
        // only touch and pass, while 196 to 240 would be refused.
        if (table.offset < static_cast<std::uint64_t>(earlier.offset) + earlier.length &&
            earlier.offset < static_cast<std::uint64_t>(table.offset) + table.length) {
          return false;
        }
      }
      laid_out.push_back(table);
    }
    // head's third word is the whole file's checksum adjustment.
    const std::size_t skip = tag == "head" ? 2 : static_cast<std::size_t>(-1);
    if (font.sum(table.offset, table.length, skip) != checksum) return false;
    // A tag that occurs twice fails to insert and refuses the font.
    if (!tables.emplace(std::move(tag), table).second) return false;
  }
  return true;
}

bool permissions_allowed(std::uint16_t fs_type, bool ink, std::size_t size, std::uint16_t glyphs) {
  if (fs_type & kRefusedPermissionBits) return false;
  // An ink font must carry no permission bits at all and may have up to 514 glyphs.
  if (ink) return size <= kInkFontMaxBytes && fs_type == 0 && glyphs < kMaxInkGlyphs;
  if (fs_type & (0x0002 | 0x0100 | 0x0200)) return false;
  // Only 0x0004 and 0x0008 can still be set here: 8 and 12 pass, while 4 alone is refused.
  return fs_type == 0 || fs_type > 7;
}

// The family-name records (IDs 1 and 16) all spell the generated name.
bool family_names_match(const FontBytes& font, const Table& name_table, std::string_view expected) {
  if (name_table.length < 6) return false;
  const std::size_t base = name_table.offset;
  const std::uint16_t format = font.u16(base);
  const std::uint16_t count = font.u16(base + 2);
  const std::uint16_t strings = font.u16(base + 4);
  // The strings must start behind the records: 3 records need an offset of at least 42. This also
  // keeps the record reads below inside the table.
  if (format != 0 || count > 512 || strings > name_table.length || strings < 6 + 12 * static_cast<std::size_t>(count)) {
    return false;
  }
  bool found = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = base + 6 + 12 * i;
    const std::uint16_t platform = font.u16(record);
    const std::uint16_t name_id = font.u16(record + 6);
    const std::uint16_t length = font.u16(record + 8);
    const std::uint16_t offset = font.u16(record + 10);
    const std::size_t start = static_cast<std::size_t>(strings) + offset;
    // Checked for each record, also for those whose text is not compared.
    if (start + length > name_table.length) return false;
    if (name_id != 1 && name_id != 16) continue;
    found = true;
    const std::size_t at = base + start;
    if (platform == 0 || platform == 3) {
      // Platforms 0 and 3 store two bytes per character, so a generated name of 29 characters
      // takes 58 bytes; platform 1 takes 29.
      if (length != 2 * expected.size()) return false;
      for (std::size_t k = 0; k < expected.size(); ++k) {
        if (font.u16(at + 2 * k) != static_cast<unsigned char>(expected[k])) return false;
      }
    } else if (platform == 1) {
      if (length != expected.size()) return false;
      for (std::size_t k = 0; k < expected.size(); ++k) {
        if (font.u8(at + k) != static_cast<unsigned char>(expected[k])) return false;
      }
    } else {
      return false;
    }
  }
  // A table without any family-name record fails as well.
  return found;
}

}  // namespace

base::Status check_docx_embedded_font(std::span<std::uint8_t> bytes, const DocxEmbeddedFont& font) {
  const auto invalid = [] { return base::fail(std::string(kOutputInvalid)); };
  if (bytes.size() < 32) return invalid();
  for (std::size_t i = 0; i < 32; ++i) bytes[i] ^= font.key[i % 16];
  if (bytes.size() > kEmbeddedFontMaxBytes) return invalid();
  const FontBytes file(bytes);
  if (file.u32(0) != kTrueTypeVersion) return invalid();
  if (file.sum(0, file.size()) != kWholeFileSum) return invalid();

  std::map<std::string, Table> tables;
  if (!read_directory(file, tables)) return invalid();
  for (const std::string_view tag : kRefusedTables) {
    if (tables.contains(std::string(tag))) return invalid();
  }
  const auto table = [&tables](std::string_view tag) -> const Table* {
    const auto it = tables.find(std::string(tag));
    return it == tables.end() ? nullptr : &it->second;
  };
  const Table* head = table("head");
  const Table* os2 = table("OS/2");
  const Table* maxp = table("maxp");
  const Table* hhea = table("hhea");
  // The minimum lengths cover the fixed offsets read below: the metric count at 34 in hhea, for
  // example, needs 36 bytes.
  if (!head || head->length < 54 || !os2 || os2->length < 78 || !maxp || maxp->length < 32 || !hhea ||
      hhea->length < 36) {
    return invalid();
  }

  const std::uint16_t glyphs = file.u16(maxp->offset + 4);
  const bool ink = font.name.starts_with("PVInk");
  if (!permissions_allowed(file.u16(os2->offset + 8), ink, file.size(), glyphs)) return invalid();

  const std::uint16_t units_per_em = file.u16(head->offset + 18);
  const std::uint16_t metrics = file.u16(hhea->offset + 34);
  const std::uint16_t loca_format = file.u16(head->offset + 50);
  if (file.u32(head->offset + 12) != kHeadMagic || units_per_em < 16 || units_per_em > 16384) return invalid();
  if (file.u32(maxp->offset) != 0x00010000 || glyphs < 2) return invalid();
  if (metrics < 1 || metrics > glyphs || loca_format > 1) return invalid();

  const Table* hmtx = table("hmtx");
  const Table* post = table("post");
  const Table* cmap = table("cmap");
  const Table* glyf = table("glyf");
  const Table* loca = table("loca");
  const std::size_t loca_entry = loca_format == 0 ? 2 : 4;
  const std::size_t offsets = static_cast<std::size_t>(glyphs) + 1;
  // Each full metric takes 4 bytes and each remaining glyph 2, which gives 2 * (glyphs + metrics):
  // 100 glyphs with 10 metrics need 220 bytes.
  if (!hmtx || hmtx->length < 2 * (static_cast<std::size_t>(glyphs) + metrics) || !post || post->length < 32 ||
      !cmap || cmap->length < 12 || !glyf || !loca || loca->length < offsets * loca_entry) {
    return invalid();
  }
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < offsets; ++i) {
    const std::size_t at = loca->offset + i * loca_entry;
    // The short format stores half the offset, so 150 means byte 300. Offsets may repeat, which
    // marks an empty glyph, but must not go back or pass the end of glyf.
    const std::uint64_t offset = loca_format == 0 ? 2ull * file.u16(at) : file.u32(at);
    if (offset < previous || offset > glyf->length) return invalid();
    previous = offset;
  }

  const Table* names = table("name");
  if (!names || !family_names_match(file, *names, font.name)) return invalid();
  return base::ok();
}

}  // namespace native_runtime::pdf::docx_fonts

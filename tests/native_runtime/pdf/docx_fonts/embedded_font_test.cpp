/*
 * Runs the embedded-font check on prebuilt font files and on copies edited field by field, and
 * compares each outcome as text, either "accepted" or the error string. The check unmasks the
 * first 32 bytes in place with the font's key, so the helper hands it a private copy. The table
 * tests go through FontEdit, which unmasks a font, lets a case change it, then repairs the
 * checksums and masks it again. Edits therefore belong between its construction and finish.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "native_runtime/pdf/docx_fonts/docx_fonts.h"
#include "native_runtime/pdf/docx_support/docx_support.h"

namespace {

using namespace native_runtime::pdf::docx_fonts;
using namespace docx_test;

const std::string kInvalid = "pdf-to-word:output-invalid";

DocxEmbeddedFont pdf_font() { return {std::string(kPdfName), *parse_font_key(kFontGuid)}; }
DocxEmbeddedFont ink_font() { return {std::string(kInkName), *parse_font_key(kFontGuid)}; }

// bytes is taken by value because the check writes into the span it is given; the caller's string
// stays masked and can be used again.
base::Status check(std::string bytes, const DocxEmbeddedFont& font) {
  return check_docx_embedded_font(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), font);
}

// Turning the status into text lets a failed comparison print the actual error code, not just
// false.
std::string verdict(const base::Status& status) { return status ? "accepted" : status.error(); }

TEST(DocxEmbeddedFont, TheGeneratedFontsPass) {
  EXPECT_EQ(verdict(check(font_bytes("pdf"), pdf_font())), "accepted");
  EXPECT_EQ(verdict(check(font_bytes("ink"), ink_font())), "accepted");
}

TEST(DocxEmbeddedFont, TheCheckWorksOnTheCallersCopy) {
  std::string bytes = font_bytes("pdf");
  const std::string before = bytes;
  ASSERT_TRUE(check_docx_embedded_font(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()),
                                       pdf_font()));
  // Only the first 32 bytes are masked, so everything after them must come back unchanged.
  EXPECT_EQ(bytes.substr(32), before.substr(32));
  // The casts to an unsigned byte come before the shifts because char may be signed, and a byte of
  // 0x80 or more would then spread its sign over the higher bits. The sum is the version number
  // that opens a TrueType font.
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]) << 24 | static_cast<std::uint8_t>(bytes[1]) << 16 |
                static_cast<std::uint8_t>(bytes[2]) << 8 | static_cast<std::uint8_t>(bytes[3]),
            0x00010000);  // de-obfuscated in place
}

TEST(DocxEmbeddedFont, Variants) {
  struct Case {
    const char* variant;
    bool ink;
    std::string expected;
  };
  // The flag chooses the expected name and with it the rules: an fsType of 0x0008 passes for the
  // pdf font but not for the ink font. The last two rows pair a good file with the other font's
  // name.
  const Case cases[] = {
      {"pdf-fs0008", false, "accepted"},       {"pdf-fs000c", false, "accepted"},
      {"pdf-fs0004", false, kInvalid},         {"pdf-adjusted", false, kInvalid},
      {"pdf-mac-differs", false, kInvalid},    {"pdf-gvar", false, kInvalid},
      {"pdf-svg", false, kInvalid},            {"ink-fs0008", true, kInvalid},
      {"ink-515", true, kInvalid},             {"ink-large", true, kInvalid},
      {"pdf", true, kInvalid},  // its names are not the ink font's
      {"ink", false, kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(check(font_bytes(c.variant), c.ink ? ink_font() : pdf_font())), c.expected) << c.variant;
  }
}

TEST(DocxEmbeddedFont, AnotherKeyOrAShortFileIsRefused) {
  auto other = pdf_font();
  // One flipped key bit spoils bytes 3 and 19, since the 16-byte key is applied twice. The version
  // then reads 0x00010001 instead of 0x00010000.
  other.key[3] ^= 1;
  EXPECT_EQ(verdict(check(font_bytes("pdf"), other)), kInvalid);
  // 31 bytes is one short of the masked area, so the key cannot even be applied in full.
  EXPECT_EQ(verdict(check(font_bytes("pdf").substr(0, 31), pdf_font())), kInvalid);
  // 12,582,913 bytes is 12 MiB plus one.
  EXPECT_EQ(verdict(check(std::string(12582913, '\0'), pdf_font())), kInvalid);
}

// A de-obfuscated font whose fields the test changes, written back with
// every checksum made right again, so that only the changed rule can fail.
class FontEdit {
 public:
  // XOR with the same key undoes itself: here it unmasks the font so that fields can be read and
  // changed, and in finish it masks it again.
  explicit FontEdit(std::string bytes) : bytes_(std::move(bytes)) { xor_key(); }

  // Walks the table directory: the count is at byte 4, and 16-byte records start at 12, holding
  // tag, checksum, offset and length in that order. A missing tag fails the test but still returns
  // 0, so an edit that follows would land in the file header.
  std::size_t table(std::string_view tag) const {
    for (std::size_t r = 12; r < 12 + 16 * std::size_t{u16(4)}; r += 16) {
      if (bytes_.compare(r, 4, tag) == 0) return u32(r + 8);
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
  }
  // Unlike table, this returns 0 for a missing tag without failing the test.
  std::size_t table_length(std::string_view tag) const {
    for (std::size_t r = 12; r < 12 + 16 * std::size_t{u16(4)}; r += 16) {
      if (bytes_.compare(r, 4, tag) == 0) return u32(r + 12);
    }
    return 0;
  }
  // Glyph `i`'s offset into glyf, in bytes, whatever the format.
  std::size_t loca(std::size_t i) const {
    const std::size_t at = table("loca");
    // The field at head + 50 chooses the format: 1 means four-byte entries holding the offset
    // itself, otherwise two-byte entries holding half of it. In the short format entry 3 is read
    // at loca + 6, and a stored 100 means byte 200.
    return u16(table("head") + 50) == 1 ? u32(at + 4 * i) : 2u * u16(at + 2 * i);
  }
  void set_loca(std::size_t i, std::size_t offset) {
    const std::size_t at = table("loca");
    if (u16(table("head") + 50) == 1) {
      set32(at + 4 * i, static_cast<std::uint32_t>(offset));
    } else {
      // The short format keeps half the offset in 16 bits, so only even offsets below 131,072
      // survive the round trip. The cases move offsets by 2 for that reason.
      set16(at + 2 * i, static_cast<std::uint16_t>(offset / 2));
    }
  }
  std::uint16_t u16(std::size_t at) const {
    // Font fields are big-endian. There is no bounds check, so the position must leave two bytes
    // before the end.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes_[at]) << 8 | static_cast<std::uint8_t>(bytes_[at + 1]));
  }
  std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(u16(at)) << 16 | u16(at + 2); }
  void set16(std::size_t at, std::uint16_t v) {
    bytes_[at] = static_cast<char>(v >> 8);
    bytes_[at + 1] = static_cast<char>(v);
  }
  void set32(std::size_t at, std::uint32_t v) {
    set16(at, static_cast<std::uint16_t>(v >> 16));
    set16(at + 2, static_cast<std::uint16_t>(v));
  }

  // Calls `edit` with the place of every record of the name table.
  void each_name_record(const std::function<void(std::size_t)>& edit) {
    const std::size_t name = table("name");
    const std::size_t count = u16(name + 2);
    // Records are 12 bytes each and start after the 6-byte table header. In a record the platform
    // is at 0, the name id at 6 and the length at 8, which are the offsets the cases use.
    for (std::size_t i = 0; i < count; ++i) edit(name + 6 + 12 * i);
  }

  std::string keep_sum_of;  // a table whose recorded sum stays as it was

  // The table sums and head's adjustment made right, then obfuscated again.
  std::string finish(bool fix_sums = true) {
    if (fix_sums) {
      std::size_t head = 0;
      // A case may raise the table count beyond the real records, so the walk also stops at the
      // end of the file.
      for (std::size_t r = 12; r < 12 + 16 * std::size_t{u16(4)} && r + 16 <= bytes_.size(); r += 16) {
        const std::size_t offset = u32(r + 8);
        const std::size_t length = u32(r + 12);
        const bool is_head = bytes_.compare(r, 4, "head") == 0;
        // The adjustment must be zero while sums are taken, both for head itself and for the whole
        // file below; otherwise the old value would be counted.
        if (is_head) head = offset, set32(offset + 8, 0);
        // A case may also give a table a length that runs past the file; its bytes cannot be
        // summed, so its recorded sum stays.
        if (offset + length <= bytes_.size() && bytes_.compare(r, 4, keep_sum_of) != 0) {
          set32(r + 4, sum(offset, length));
        }
      }
      // Must come after the table sums are written, because they are part of the file being
      // summed. Adding this value brings the sum of the whole file to 0xB1B0AFBA.
      set32(head + 8, 0xB1B0AFBAu - sum(0, bytes_.size()));
    }
    xor_key();
    return bytes_;
  }

 private:
  std::uint32_t sum(std::size_t at, std::size_t length) const {
    std::uint32_t total = 0;
    // Adds big-endian 32-bit words modulo 2^32 and pads the last one with zeros: with a length of
    // 5, the fifth byte counts as the top byte of a second word.
    for (std::size_t i = 0; i < length; i += 4) {
      std::uint32_t word = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        word = word << 8 | (i + k < length ? static_cast<std::uint8_t>(bytes_[at + i + k]) : 0u);
      }
      total += word;
    }
    return total;
  }
  void xor_key() {
    const auto key = *parse_font_key(kFontGuid);
    for (std::size_t i = 0; i < 32; ++i) bytes_[i] = static_cast<char>(bytes_[i] ^ key[i % 16]);
  }

  std::string bytes_;
};

TEST(DocxEmbeddedFont, TableRules) {
  struct Case {
    const char* what;
    std::function<void(FontEdit&)> change;
    bool ink = false;
    std::string expected = kInvalid;
  };
  // fsType lies 8 bytes into OS/2; this gives its position in the file, not its value.
  const auto os2 = [](FontEdit& f) { return f.table("OS/2") + 8; };
  // Unless a row says otherwise, it uses the pdf font and expects a refusal. Positions 12 + 8 and
  // 12 + 12 are the offset and length of the first directory record.
  const std::vector<Case> cases = {
      {"nothing changed", [](FontEdit&) {}, false, "accepted"},
      {"fsType 0x0008 set here", [&](FontEdit& f) { f.set16(os2(f), 0x0008); }, false, "accepted"},
      {"fsType 0x0002 (restricted)", [&](FontEdit& f) { f.set16(os2(f), 0x0002); }},
      {"fsType 0x0108 (no subsetting)", [&](FontEdit& f) { f.set16(os2(f), 0x0108); }},
      {"fsType 0x0208 (bitmap only)", [&](FontEdit& f) { f.set16(os2(f), 0x0208); }},
      {"fsType 0x0001 (a reserved bit)", [&](FontEdit& f) { f.set16(os2(f), 0x0001); }},
      {"fsType 0x0018 (a reserved bit)", [&](FontEdit& f) { f.set16(os2(f), 0x0018); }},
      {"fsType 0x8008 (a reserved bit)", [&](FontEdit& f) { f.set16(os2(f), 0x8008); }},
      {"fsType 0 for ink", [](FontEdit&) {}, true, "accepted"},
      {"fsType 0x000C for ink", [&](FontEdit& f) { f.set16(os2(f), 0x000C); }, true},
      {"head magic", [](FontEdit& f) { f.set32(f.table("head") + 12, 0x5F0F3CF6); }},
      {"unitsPerEm 15", [](FontEdit& f) { f.set16(f.table("head") + 18, 15); }},
      {"unitsPerEm 16", [](FontEdit& f) { f.set16(f.table("head") + 18, 16); }, false, "accepted"},
      {"unitsPerEm 16385", [](FontEdit& f) { f.set16(f.table("head") + 18, 16385); }},
      {"indexToLocFormat 2", [](FontEdit& f) { f.set16(f.table("head") + 50, 2); }},
      {"maxp version 0.5", [](FontEdit& f) { f.set32(f.table("maxp"), 0x00005000); }},
      {"one glyph", [](FontEdit& f) {
         f.set16(f.table("maxp") + 4, 1);
         // The metrics count falls to 1 as well, so that the refusal is not for having more
         // metrics than glyphs.
         f.set16(f.table("hhea") + 34, 1);
       }},
      {"no horizontal metrics", [](FontEdit& f) { f.set16(f.table("hhea") + 34, 0); }},
      {"more metrics than glyphs",
       [](FontEdit& f) { f.set16(f.table("hhea") + 34, f.u16(f.table("maxp") + 4) + 1); }},
      {"loca going back",
       [](FontEdit& f) { f.set_loca(2, f.loca(1) - 2); }},
      {"loca past glyf",
       [](FontEdit& f) {
         const std::size_t glyphs = f.u16(f.table("maxp") + 4);
         // loca has one entry more than there are glyphs, so index glyphs is the last one, marking
         // the end of glyf.
         f.set_loca(glyphs, f.table_length("glyf") + 2);
       }},
      {"four tables", [](FontEdit& f) { f.set16(4, 4); }},
      {"33 tables", [](FontEdit& f) { f.set16(4, 33); }},
      {"a table off the word grid",
       [](FontEdit& f) { f.set32(12 + 8, f.u32(12 + 8) + 2); }},
      {"a table past the end", [](FontEdit& f) { f.set32(12 + 12, 0x00FFFFFF); }},
      {"a tag with a dot", [](FontEdit& f) {
         for (std::size_t r = 12; r < 12 + 16 * std::size_t{f.u16(4)}; r += 16) {
           if (f.u32(r) == 0x706F7374) f.set16(r, 0x702E);  // "post" -> "p.st"
         }
       }},
      {"two tables on one place",
       [](FontEdit& f) {
         // The last table moved onto the one before it.
         const std::size_t last = 12 + 16 * (f.u16(4) - 1);
         // Only the offset is copied; finish then recomputes the sum over the new place, which
         // leaves the overlap as the fault.
         f.set32(last + 8, f.u32(last - 16 + 8));
       }},
      {"a table whose sum is wrong",
       [](FontEdit& f) {
         const std::size_t post = f.table("post");
         f.set16(post + 4, f.u16(post + 4) + 1);  // italicAngle
         // finish skips the sum of post but still corrects head's adjustment, so the table's own
         // sum is the one that disagrees.
         f.keep_sum_of = "post";
       }},
      {"a family name of another length on Windows",
       [](FontEdit& f) {
         f.each_name_record([&](std::size_t r) {
           // Platform 3 names are UTF-16, so two bytes less is one character less.
           if (f.u16(r) == 3 && f.u16(r + 6) == 1) f.set16(r + 8, f.u16(r + 8) - 2);
         });
       }},
      {"no family name at all",
       [](FontEdit& f) {
         f.each_name_record([&](std::size_t r) {
           // Ids 1 and 16 both name a family; turning them into 4, the full name, leaves neither.
           if (f.u16(r + 6) == 1 || f.u16(r + 6) == 16) f.set16(r + 6, 4);
         });
       }},
      {"a family name on platform 2",
       [](FontEdit& f) {
         f.each_name_record([&](std::size_t r) {
           if (f.u16(r) == 0 && f.u16(r + 6) == 1) f.set16(r, 2);
         });
       }},
  };
  for (const auto& c : cases) {
    FontEdit edit(font_bytes(c.ink ? "ink" : "pdf"));
    c.change(edit);
    EXPECT_EQ(verdict(check(edit.finish(), c.ink ? ink_font() : pdf_font())), c.expected) << c.what;
  }
}

}  // namespace

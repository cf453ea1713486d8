/*
 * Covers the option and request records for Excel and Word rendering and the parser for watermark
 * page selections. Each record is read from a JSON object or from an array in field order. They
 * differ in whether unknown fields are ignored and which fields may be left out, and the exact
 * messages are pinned. Value checks such as the allowed paper size come in a separate step after
 * reading.
 */
#include <gtest/gtest.h>

#include "payload/office_records.h"
#include "records_support.h"

namespace {

using namespace records_test;

TEST(ExcelToPdfOptions, ReadAndValidate) {
  // The unknown field is ignored here, unlike in the Word records below.
  auto read = payload::read_excel_to_pdf_options(
      parse(R"({"sheetRange":" Visible ","orientation":"LANDSCAPE","paper":"a4","scale":"Fit","zzz":1})"));
  ASSERT_TRUE(read);
  auto valid = payload::validate_excel_options(*read);
  ASSERT_TRUE(valid);
  // Validation returns a copy of the options with spaces trimmed and letters lowered, so later
  // code should use that copy and not the raw one.
  EXPECT_EQ(valid->sheet_range, "visible");
  EXPECT_EQ(valid->orientation, "landscape");
  EXPECT_EQ(valid->scale, "fit");
  // Reading accepts any string, so "a3" is refused only by the validation.
  auto a3 = payload::read_excel_to_pdf_options(parse(R"(["all","source","a3","original"])"));
  ASSERT_TRUE(a3);
  EXPECT_EQ(payload::validate_excel_options(*a3).error(), "excel-render:invalid-options");
  // No option has a default; leaving out the last one fails in both forms.
  EXPECT_EQ(value_error<payload::ExcelToPdfOptions>(R"({"sheetRange":"all","orientation":"source","paper":"a4"})"),
            "missing field `scale`");
  EXPECT_EQ(value_error<payload::ExcelToPdfOptions>(R"(["all","source","a4"])"),
            "invalid length 3, expected struct ExcelToPdfOptions with 4 elements");
}

TEST(WordRecords, Readers) {
  const Case hash_cases[] = {
      {R"({"inputPath":"a","sourceHash":"h","zzz":1})", "unknown field `zzz`, expected `inputPath` or `sourceHash`"},
      {R"({"inputPath":"a"})", "missing field `sourceHash`"},
      {R"(["a"])", "invalid length 1, expected struct WordExpectedHash with 2 elements"},
  };
  for (const auto& c : hash_cases) EXPECT_EQ(value_error<payload::WordExpectedHash>(c.input), c.expected) << c.input;
  EXPECT_EQ(payload::read_word_expected_hash(parse(R"(["a","h"])"))->source_hash, "h");

  // Pages may be absent and then become an empty string, but an explicit null is refused.
  EXPECT_EQ(payload::read_word_watermark_input(parse(R"({"pdfBase64":"JVBERg=="})"))->pages, "");
  EXPECT_EQ(payload::read_word_watermark_input(parse(R"(["JVBERg==","1-2"])"))->pages, "1-2");
  EXPECT_EQ(value_error<payload::WordWatermarkInput>(R"({"pdfBase64":"x","pages":null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(value_error<payload::WordWatermarkInput>(R"({"pages":"1"})"), "missing field `pdfBase64`");

  auto only_path = payload::read_word_history_request(parse(R"({"inputPath":"C:\\a.docx"})"));
  ASSERT_TRUE(only_path);
  EXPECT_EQ(only_path->archive, std::nullopt);
  EXPECT_EQ(only_path->source_hash, std::nullopt);
  // A missing byte count becomes 0 and cannot be told apart from a real zero.
  EXPECT_EQ(only_path->output_bytes, 0u);
  // The nested archive ignores its unknown field, although the request around it refuses one.
  auto with_archive = payload::read_word_history_request(parse(
      R"({"inputPath":"a","archive":{"archivePath":"z.zip","entryName":"d.docx","archiveHash":"h","extra":1},"outputBytes":12})"));
  ASSERT_TRUE(with_archive) << with_archive.error();
  EXPECT_EQ(with_archive->archive->entry_name, "d.docx");
  EXPECT_EQ(with_archive->output_bytes, 12u);
  // Five of the six elements are enough, because only the closing byte count may be left out of an
  // array. With four the read fails, even though the object form needs nothing but the input path.
  auto positional = payload::read_word_history_request(parse(R"(["a",["z.zip","d","h"],null,"o.pdf",null])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->output_path, "o.pdf");
  const Case history_cases[] = {
      {R"({"inputPath":"a","outputBytes":null})", "invalid type: null, expected u64"},
      {R"({"inputPath":"a","outputBytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"inputPath":"a","outputBytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"inputPath":"a","zzz":1})",
       "unknown field `zzz`, expected one of `inputPath`, `archive`, `sourceHash`, `outputPath`, `outputHash`, "
       "`outputBytes`"},
      {R"({"inputPath":"a","archive":{"archivePath":"z"}})", "missing field `entryName`"},
      {R"(["a",null,null,null])", "invalid length 4, expected struct WordHistoryRequest with 6 elements"},
  };
  for (const auto& c : history_cases) EXPECT_EQ(value_error<payload::WordHistoryRequest>(c.input), c.expected) << c.input;
  // An explicit null for the archive means the same as leaving it out.
  EXPECT_EQ(payload::read_word_history_request(parse(R"({"inputPath":"a","archive":null})"))->archive, std::nullopt);
}

TEST(WatermarkPages, Selections) {
  // The result is an ordered set, so page 3, named alone and within the range 3-4, appears once.
  EXPECT_EQ(payload::parse_watermark_pages("1,3-4,3", 5).value(), (std::set<std::uint32_t>{1, 3, 4}));
  // Blank text selects every page up to the given count.
  EXPECT_EQ(payload::parse_watermark_pages("   ", 3).value(), (std::set<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(payload::parse_watermark_pages("", 2).value(), (std::set<std::uint32_t>{1, 2}));
  // Spaces around an item are trimmed, and a range may begin and end on the same page.
  EXPECT_EQ(payload::parse_watermark_pages(" 2 , 4-4 ", 4).value(), (std::set<std::uint32_t>{2, 4}));
  EXPECT_EQ(payload::parse_watermark_pages("99999", 99999)->size(), 1u);
  // One bad item refuses the whole selection; nothing is skipped or cut to fit. "1-6" fails
  // because the document has 5 pages, "01" because of its leading zero, and "1," because an empty
  // item is not the same as blank text.
  const char* refused[] = {"0", "01", "3-2", "1,,2", "6", "1-6", "1-2-3", "-1", "+1", "1,", "a", "100000", "1 -2"};
  for (const char* text : refused)
    EXPECT_EQ(payload::parse_watermark_pages(text, 5).error(), "word-render:watermark-pages") << text;
  // The length limit of 500 applies before trimming: this text is 501 characters long although
  // only "1" would remain.
  const std::string long_text = "1" + std::string(500, ' ');
  EXPECT_EQ(payload::parse_watermark_pages(long_text, 5).error(), "word-render:watermark-pages");
  EXPECT_TRUE(payload::parse_watermark_pages(long_text.substr(0, 500), 5));
  // The number parser knows no page count; it only limits the digits to five.
  EXPECT_EQ(payload::parse_watermark_page_number("12345").value(), 12345u);
  EXPECT_FALSE(payload::parse_watermark_page_number("123456"));
}

}  // namespace

// The files the conversion scripts report through, read as the jobs read
// them, and the two records written back into the Word results.
#include "native_runtime/office/script_status.h"

#include <gtest/gtest.h>

namespace {

namespace office = native_runtime::office;

// Feeds literal JSON to the two readers of script reports and checks the records that come back,
// then turns field-update and font-notice records into text and compares that byte for byte. A
// reader gives either a parsed record or an error, so a test asserts success before it looks
// inside the record. An object may also be written as an array whose items stand for its fields in
// order, and the tests mix both forms. In the first test "[[]]" is such an array: its single item
// is the empty file list.
TEST(WordBatchStatusRead, AnEmptyListReadsWithOrWithoutUnknownKeys) {
  for (const char* text : {R"({"files":[]})", R"({"files":[],"ok":1})", R"( {"ok":[1,{"x":2}],"files":[]} )", "[[]]"}) {
    auto status = office::read_word_batch_status(text);
    ASSERT_TRUE(status) << text << ": " << status.error();
    EXPECT_TRUE(status->files.empty()) << text;
  }
}

// The first two items are objects and the third is the array [3,"failed",null], so one list may
// mix the forms. The font notices inside the second item are mixed in the same way.
TEST(WordBatchStatusRead, ItemsReadInBothForms) {
  auto status = office::read_word_batch_status(
      R"({"files":[{"index":0,"status":"failed","code":"invalid-input"},)"
      R"({"index":1,"status":"success","code":null,"fontNotices":[{"code":"missing-font","font":"Calibri",)"
      R"("replacement":"Carlito"},["font-check-incomplete","",""]],)"
      R"("fieldUpdate":{"enabled":true,"fields":3,"indexes":1,"skippedFields":2,"skippedIndexes":0,"passes":2,)"
      R"("stabilized":true,"pages":7}},[3,"failed",null]]})");
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->files.size(), 3u);
  const auto& failed = status->files[0];
  EXPECT_EQ(failed.index, 0u);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.code, "invalid-input");
  // Keys that are left out are not errors here: no fontNotices gives an empty list, and no
  // fieldUpdate gives an empty optional.
  EXPECT_TRUE(failed.font_notices.empty());
  EXPECT_FALSE(failed.field_update);
  const auto& success = status->files[1];
  EXPECT_FALSE(success.code);
  ASSERT_EQ(success.font_notices.size(), 2u);
  EXPECT_EQ(success.font_notices[0].replacement, "Carlito");
  EXPECT_EQ(success.font_notices[1].code, "font-check-incomplete");
  ASSERT_TRUE(success.field_update);
  EXPECT_EQ(success.field_update->skipped_fields, 2u);
  EXPECT_EQ(success.field_update->pages, 7u);
  // A place in the list is not an index. The third element carries index 3, so callers must match
  // on the index field.
  EXPECT_EQ(status->files[2].index, 3u);
  EXPECT_FALSE(status->files[2].code);
}

// One bad item spoils the whole text; there is no partial list. The large numbers sit just past
// integer limits: 18446744073709551616 is 2^64 and 4294967296 is 2^32, so neither may wrap round
// to 0. The font notice without "replacement" shows that this key is required, even though an
// empty string is accepted for it.
TEST(WordBatchStatusRead, BrokenFilesAreRefusedWhole) {
  const char* refused[] = {
      R"({"files":[[3,"failed"]]})",                          // "code" is required in the array form
      R"({"files":[{"index":-1,"status":"failed"}]})",         // negative index
      R"({"files":[{"index":1.5,"status":"failed"}]})",        // fractional index
      R"({"files":[{"index":1,"status":"failed","index":2}]})",  // repeated key
      R"({"files":[{"index":1,"status":"success","fontNotices":[{"code":"missing-font","font":"A"}]}]})",
      R"({"files":[]} x)",                                     // text after the value
      R"({"files":[]}{})",
      R"({"files":[],"files":[]})",
      R"({"files":[{"index":1,"status":"failed","code":5}]})",
      R"({"files":[{"index":18446744073709551616,"status":"failed"}]})",
      R"({"files":[{"index":1,"status":"success","fieldUpdate":{"enabled":true,"fields":4294967296,"indexes":0,)"
      R"("skippedFields":0,"skippedIndexes":0,"passes":1,"stabilized":true}}]})",
      R"({"files":[[1,"failed",null,[],null,"extra"]]})",       // longer than the record
      R"({"files":)",
      "",
      R"({})",
      "null",
  };
  for (const char* text : refused) EXPECT_FALSE(office::read_word_batch_status(text)) << text;
}

// The first item gives its keys in another order than the expected text, so the writer's order
// does not depend on the input. In the array form 1, 2, 3, 4 land in fields, indexes,
// skippedFields and skippedIndexes, and the trailing 9 is pages. The third item stops after seven
// values, which leaves pages empty.
TEST(WordFieldUpdateWrite, PagesOnlyWhenPresent) {
  auto status = office::read_word_batch_status(
      R"({"files":[{"index":0,"status":"success","fieldUpdate":{"passes":0,"stabilized":true,"enabled":true,)"
      R"("fields":0,"indexes":0,"skippedFields":0,"skippedIndexes":0}},)"
      R"([1,"success",null,[],[true,1,2,3,4,1,true,9]],[2,"success",null,[],[true,0,0,0,0,0,true]]]})");
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(status->files[0].field_update);
  EXPECT_FALSE(status->files[0].field_update->pages);
  EXPECT_EQ(office::serialize_word_field_update(*status->files[0].field_update),
            R"({"enabled":true,"fields":0,"indexes":0,"skippedFields":0,"skippedIndexes":0,"passes":0,"stabilized":true})");
  EXPECT_EQ(office::serialize_word_field_update(*status->files[1].field_update),
            R"({"enabled":true,"fields":1,"indexes":2,"skippedFields":3,"skippedIndexes":4,"passes":1,"stabilized":true,"pages":9})");
  EXPECT_FALSE(status->files[2].field_update->pages);
}

// Quotes in a font name are escaped, and an empty replacement is still written as a key, which the
// reader needs.
TEST(WordFontNoticeWrite, KeysInOrder) {
  EXPECT_EQ(office::serialize_word_font_notice({"embedding-restricted", "Fancy \"Sans\"", ""}),
            R"({"code":"embedding-restricted","font":"Fancy \"Sans\"","replacement":""})");
}

TEST(ExcelUnoMetadataRead, CountsWithTheOutputPathIgnored) {
  auto metadata = office::read_excel_uno_metadata(
      R"({"sheetCount":3,"visibleSheetCount":2,"exportedSheetCount":2,"outputPath":"/tmp/w/out.pdf"})");
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ(metadata->sheet_count, 3u);
  EXPECT_EQ(metadata->visible_sheet_count, 2u);
  EXPECT_EQ(metadata->exported_sheet_count, 2u);
  // The array form needs all three counts: "[4,4,4]" is read, while "[4,4]" is refused just like
  // the object that lacks exportedSheetCount.
  EXPECT_TRUE(office::read_excel_uno_metadata("[4,4,4]"));
  EXPECT_FALSE(office::read_excel_uno_metadata(R"({"sheetCount":3,"visibleSheetCount":2,"outputPath":"x"})"));
  EXPECT_FALSE(office::read_excel_uno_metadata("[4,4]"));
  EXPECT_FALSE(office::read_excel_uno_metadata(R"({"sheetCount":-3,"visibleSheetCount":2,"exportedSheetCount":2})"));
}

}  // namespace

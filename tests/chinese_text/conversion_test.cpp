/*
 * Checks the conversion of Traditional to Simplified Chinese at three levels: the matching pass
 * over a small hand-made index, the built-in dictionary, and the walk over JSON that converts
 * selected strings. The pass takes the longest source that matches at a position, writes its
 * target and goes on behind it. The built-in conversion runs two such passes, so a phrase that
 * maps to itself is a way to protect its characters from a shorter entry.
 */
#include <gtest/gtest.h>

#include <thread>

#include "chinese_text/conversion.h"
#include "payload/json.h"
#include "payload/read.h"

namespace {

using chinese_text::build_conversion_index;
using chinese_text::convert_traditional_to_simplified;
using chinese_text::convert_with_index;
using payload::Json;

TEST(ConversionPass, LongestSourceWinsAndOutputIsNotRescanned) {
  // The entry with the empty source has no effect on the results below: \"never\" turns up in none
  // of them.
  const auto index = build_conversion_index({
      {"\xe9\x95\xb7", "\xe9\x95\xbf"},                          // 長 -> 长
      {"\xe9\x95\xb7\xe5\x9f\x8e", "\xe9\x95\xbf\xe5\x9f\x8e"},  // 長城 -> 长城
      {"\xe9\x95\xb7\xe5\xae\x89", "\xe9\x95\xb7\xe5\xae\x89"},  // 長安 maps to itself
      {"\xe5\x9f\x8e", "X"},                                     // 城 -> X
      {"", "never"},
      {"A", "B"},
      {"B", "C"},
  });
  EXPECT_EQ(convert_with_index("\xe9\x95\xb7\xe5\x9f\x8e", index), "\xe9\x95\xbf\xe5\x9f\x8e");  // the phrase beats 長 and 城
  EXPECT_EQ(convert_with_index("\xe9\x95\xb7\xe5\xae\x89", index), "\xe9\x95\xb7\xe5\xae\x89");  // protected
  // No phrase starts with 長 and an exclamation mark, so the single-character entry applies and the
  // mark is copied.
  EXPECT_EQ(convert_with_index("\xe9\x95\xb7!", index), "\xe9\x95\xbf!");
  EXPECT_EQ(convert_with_index("AB", index), "BC");  // B from A is not converted again
  EXPECT_EQ(convert_with_index("", index), "");
  EXPECT_EQ(convert_with_index("abc", chinese_text::ConversionIndex{}), "abc");
}

TEST(ConversionPass, EquallyLongSourcesKeepDocumentOrder) {
  // Of the two entries for \"ab\" the earlier one wins. In \"ac\" only \"a\" matches, and the c is
  // copied, which gives \"shortc\".
  const auto index = build_conversion_index({{"ab", "first"}, {"a", "short"}, {"ab", "second"}});
  EXPECT_EQ(convert_with_index("ab", index), "first");
  EXPECT_EQ(convert_with_index("ac", index), "shortc");
}

TEST(BuiltInDictionary, Form) {
  auto document = payload::parse_json(chinese_text::dictionary_document());
  ASSERT_TRUE(document) << document.error();
  EXPECT_TRUE(chinese_text::dictionary_document().ends_with("}\n"));
  EXPECT_TRUE((*document)["version"].get<std::string>().starts_with("ver."));
  EXPECT_EQ((*document)["sources"].size(), 4u);
  EXPECT_EQ((*document)["sources"][0]["name"], "TSPhrases.txt");
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ((*document)["sources"][0]["sha256"].get<std::string>().size(), 64u);
  EXPECT_GT((*document)["sourceEntryCount"].get<std::uint64_t>(), 4000u);
  EXPECT_GT((*document)["entries"].size(), 4000u);
  EXPECT_FALSE((*document)["variantEntries"].empty());
  // Entries are pairs of source and target, and the source must not be empty.
  for (const auto& pair : (*document)["entries"]) {
    ASSERT_EQ(pair.size(), 2u);
    ASSERT_FALSE(pair[0].get<std::string>().empty());
  }
}

TEST(BuiltInDictionary, Conversions) {
  EXPECT_EQ(convert_traditional_to_simplified(""), "");
  const std::string ascii = "Plain ASCII text, 123 {\"x\": 1}\n";
  EXPECT_EQ(convert_traditional_to_simplified(ascii), ascii);
  // 漢字轉換 -> 汉字转换
  EXPECT_EQ(convert_traditional_to_simplified("\xe6\xbc\xa2\xe5\xad\x97\xe8\xbd\x89\xe6\x8f\x9b"),
            "\xe6\xb1\x89\xe5\xad\x97\xe8\xbd\xac\xe6\x8d\xa2");
  // 什麼 -> 什么: the variant pass leaves the first pass's 么 alone.
  EXPECT_EQ(convert_traditional_to_simplified("\xe4\xbb\x80\xe9\xba\xbc"), "\xe4\xbb\x80\xe4\xb9\x88");
  // 著 alone is changed by the second pass (着), inside 著作 it is protected.
  EXPECT_EQ(convert_traditional_to_simplified("\xe8\x91\x97"), "\xe7\x9d\x80");
  EXPECT_EQ(convert_traditional_to_simplified("\xe8\x91\x97\xe4\xbd\x9c"), "\xe8\x91\x97\xe4\xbd\x9c");
  // 顯著 -> 显著 (the first pass converts 顯, the second keeps 著).
  EXPECT_EQ(convert_traditional_to_simplified("\xe9\xa1\xaf\xe8\x91\x97"), "\xe6\x98\xbe\xe8\x91\x97");
}

TEST(BuiltInDictionary, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so they write to separate elements and
  // need no lock.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { results[i] = convert_traditional_to_simplified("\xe6\xbc\xa2"); });
  // The results may be read only after the joins, which order the writes before the reads.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "\xe6\xb1\x89");
}

TEST(JsonTextFields, OnlyStringsDirectlyUnderText) {
  Json value = payload::parse_json(
                   R"({"text":"漢","title":"漢","segments":[{"text":"語","start":1},{"text":["漢"]},{"text":{"text":"漢"}}],"n":[1,null,true]})")
                   .value();
  // The value is changed in place; the title and the numbers below show what must stay.
  chinese_text::convert_json_text_fields(value);
  EXPECT_EQ(value["text"], "汉");
  EXPECT_EQ(value["title"], "漢");
  EXPECT_EQ(value["segments"][0]["text"], "语");
  EXPECT_EQ(value["segments"][0]["start"], 1);
  // This string lies in an array under \"text\", not directly under it, so it stays.
  EXPECT_EQ(value["segments"][1]["text"][0], "漢");
  // The walk still goes into an object found under \"text\" and converts the string under its
  // inner \"text\".
  EXPECT_EQ(value["segments"][2]["text"]["text"], "汉");
  EXPECT_EQ(value["n"], Json::parse("[1,null,true]"));
}

}  // namespace

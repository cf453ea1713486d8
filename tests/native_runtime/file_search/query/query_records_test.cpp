/*
 * Runs the text helpers of a search query over tables of input and expected output, then pins the
 * JSON its records are written as. Raw text is normalized or refused with one error code, split
 * into terms, and names are reduced to an extension or ordered against each other. Characters
 * beyond ASCII are spelled as UTF-8 bytes, so the cases show where code points matter rather than
 * bytes.
 */
#include "native_runtime/file_search/query/query_records.h"

#include <gtest/gtest.h>

#include "payload/json.h"
#include "payload/write.h"

namespace native_runtime::file_search {
namespace {

Query query(std::string text, std::string extension = "") { return Query{std::move(text), std::move(extension), Sort::Relevance}; }

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Both limits count code points before trimming. 256 three-byte characters pass although they fill
// 768 bytes, while 256 letters and one space make 257 and fail, even though trimming would bring
// them back to 256. The extension has its own limit: 1023 spaces and "x" make 1024 and pass, one
// more space fails.
TEST(NormalizeQuery, LimitsCountCharactersAsReceived) {
  EXPECT_TRUE(normalize_query(query(repeat("\xE4\xB8\xAD", 256))).has_value());
  EXPECT_EQ(normalize_query(query(repeat("a", 256) + " ")).error(), "file-search:query");
  EXPECT_EQ(normalize_query(query(repeat("a", 250) + repeat(" ", 7))).error(), "file-search:query");
  EXPECT_TRUE(normalize_query(query("a", repeat(" ", 1023) + "x")).has_value());
  EXPECT_EQ(normalize_query(query("a", repeat(" ", 1024) + "x")).error(), "file-search:query");
}

TEST(NormalizeQuery, TrimsAndRefusesControlsAndReservedCharacters) {
  struct Case {
    std::string text;
    std::string extension;
    std::optional<std::pair<std::string, std::string>> normalized;
  };
  // Trimming covers the ideographic space U+3000, leading dots leave the extension, and
  // lowercasing reaches past ASCII, as the accented letter shows. Blank text is accepted and
  // becomes empty. The U+0085 case sits at the end of its text and is still refused, not trimmed
  // away.
  const std::vector<Case> cases{
      {"  report \xE3\x80\x80", "  ..PDF ", std::pair{"report", "pdf"}},
      {"   ", "", std::pair{"", ""}},
      {"a", "__none__", std::pair{"a", "__none__"}},
      {"a", "T\xC3\x84R", std::pair{"a", "t\xC3\x84r"}},
      {"a\tb", "", std::nullopt},
      {"a\nb", "", std::nullopt},
      {"a\xC2\x85", "", std::nullopt},  // U+0085 is a control character
      {"a", "a/b", std::nullopt},
      {"a", "c:d", std::nullopt},
      {"a", "x|y", std::nullopt},
      {"a", "x*", std::nullopt},
      {"a", ".\x7F", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = normalize_query(Query{c.text, c.extension, Sort::Largest});
    // A refused case has no value to look at, so the loop moves on before the result is
    // dereferenced.
    if (!c.normalized) {
      EXPECT_EQ(result.error(), "file-search:query") << c.text << " / " << c.extension;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.text << " / " << c.extension;
    EXPECT_EQ(result->text, c.normalized->first);
    EXPECT_EQ(result->extension, c.normalized->second);
    EXPECT_EQ(result->sort, Sort::Largest);
  }
}

// A quote does not end a term; it just stops whitespace from splitting until the next quote, so
// a"b c"d is the single term "ab cd". An unclosed quote runs to the end and keeps its double
// spaces, and an empty pair yields no term.
TEST(SplitQueryTerms, QuotesJoinAndVanish) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"a\"b c\"d", {"ab cd"}},
      {"one\xC2\xA0two", {"one", "two"}},
      {"\"one\xC2\xA0two\"", {"one\xC2\xA0two"}},
      {"\"\"", {}},
      {"  Mixed  Case ", {"Mixed", "Case"}},
      {"open \"quote runs  on", {"open", "quote runs  on"}},
      {"\xE2\x80\x83x\xE3\x80\x80y", {"x", "y"}},
  };
  for (const auto& [text, terms] : cases) EXPECT_EQ(split_query_terms(text), terms) << text;
}

TEST(FileExtensionLower, TakesTheTextAfterTheLastInnerDot) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Report.PDF", "pdf"}, {"archive.tar.gz", "gz"}, {".bashrc", ""}, {"README", ""}, {"name.", ""},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(file_extension_lower(name), extension) << name;
}

// Case is ignored and digit runs are compared as whole numbers: "x9y" sorts before "x10" because 9
// < 10 is settled before the "y" is reached. When the values are equal, fewer leading zeros come
// first, so "a1" < "a01".
TEST(NaturalCompare, DigitRunsCompareByValue) {
  using std::strong_ordering;
  struct Case {
    std::string_view a, b;
    strong_ordering order;
  };
  const std::vector<Case> cases{
      {"file2", "file10", strong_ordering::less}, {"File1", "file1", strong_ordering::equal},
      {"a1", "a01", strong_ordering::less},       {"abc", "abcd", strong_ordering::less},
      {"7", "007", strong_ordering::less},        {"b", "A", strong_ordering::greater},
      {"x9y", "x10", strong_ordering::less},      {"a2b", "a2a", strong_ordering::greater},
      {"", "", strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(natural_compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Putting the zero on the left reverses an ordering, so less becomes greater and equal stays
    // equal; each pair is thereby checked in both directions.
    EXPECT_EQ(natural_compare(c.b, c.a), 0 <=> (c.order <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(QueryRecords, WritersListKeysInByteOrder) {
  std::string text;
  payload::write_value(text, query_to_json(Query{"a", "pdf", Sort::NameDesc}));
  EXPECT_EQ(text, R"({"extension":"pdf","sort":"name-desc","text":"a"})");

  QueryRow row{"7", "a.txt", "/srv", "txt", 12, std::nullopt, true};
  QueryPage page{{row}, 1, {"", "txt"}, false, "f"};
  text.clear();
  payload::write_value(text, query_page_to_json(page));
  EXPECT_EQ(text,
            R"({"extensions":["","txt"],"fingerprint":"f","more":false,"rows":[{"extension":"txt","id":"7",)"
            R"("modified":null,"name":"a.txt","parent":"/srv","size":12,"stale":true}],"total":1})");
  // Each sort value must survive the trip through its name and back.
  for (Sort sort : payload::EnumTraits<Sort>::values)
    EXPECT_EQ(payload::file_search::parse_sort_name(sort_name(sort)).value(), sort);
}

}  // namespace
}  // namespace native_runtime::file_search

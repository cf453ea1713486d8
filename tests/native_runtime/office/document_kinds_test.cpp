/*
 * Checks that a list of file kinds is accepted only when its entries match the table exactly apart
 * from the case of ASCII letters. The accepted names go into a set owned by the caller, in lower
 * case and without duplicates.
 */
#include "native_runtime/office/document_kinds.h"

#include <gtest/gtest.h>

namespace native_runtime::office {
namespace {

TEST(SupportedDocumentKind, AnyLetterCaseGivesOneLowerCaseMember) {
  std::unordered_set<std::string> kinds;
  ASSERT_TRUE(supported_document_kind({"PDF", "Pdf", "pdf"}, kinds));
  EXPECT_EQ(kinds, (std::unordered_set<std::string>{"pdf"}));
}

TEST(SupportedDocumentKind, EveryTableEntryIsAccepted) {
  std::vector<std::string> all(kSupportedDocumentKinds.begin(), kSupportedDocumentKinds.end());
  std::unordered_set<std::string> kinds;
  ASSERT_TRUE(supported_document_kind(all, kinds));
  // Equal to the table size only if no two entries coincide after lower-casing.
  EXPECT_EQ(kinds.size(), 42u);
  EXPECT_TRUE(kinds.contains("7z"));
  EXPECT_TRUE(kinds.contains("m4a"));
}

TEST(SupportedDocumentKind, AnUnknownKindStopsTheRequest) {
  // Dots and blanks are not trimmed, and the empty string is refused too.
  for (const char* bad : {".pdf", " pdf", "pdf ", "exe", "tgz", "jfif", "heif", ""}) {
    std::unordered_set<std::string> kinds;
    // The bad kind stands in the middle, so "zip" shows whether the loop went on.
    auto status = supported_document_kind({"png", bad, "zip"}, kinds);
    ASSERT_FALSE(status) << '"' << bad << '"';
    EXPECT_EQ(status.error(), "Unsupported file type");
    // The kinds after the first unknown one are not looked at.
    EXPECT_FALSE(kinds.contains("zip")) << bad;
  }
}

TEST(SupportedDocumentKind, OnlyAsciiLettersAreLowerCased) {
  std::unordered_set<std::string> kinds;
  // U+0130 (capital I with dot) must not become an ASCII "i".
  EXPECT_FALSE(supported_document_kind({"T\xC4\xB0" "F"}, kinds));
}

}  // namespace
}  // namespace native_runtime::office

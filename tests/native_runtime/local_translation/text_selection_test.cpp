#include <gtest/gtest.h>

#include "native_runtime/local_translation/text_selection.h"

namespace {

TEST(TextsToTranslate, HanAndAsciiCounts) {
  const std::vector<std::string> texts{"hello", "\xe4\xbd\xa0\xe5\xa5\xbd", "", "123 !", "ab\xe4\xbd\xa0",
                                       "abc\xe4\xbd\xa0", "\xf0\xa0\x80\x80", "\xd0\xbf\xd1\x80"};
  // "en": a text needs translating when it holds any Han character.
  EXPECT_EQ(native_runtime::local_translation::select_texts_to_translate(texts, "en"), (std::vector<std::size_t>{1, 4, 5, 6}));
  // Other targets: Han text that is at least half as long as its letters, or no letters at all, is done.
  EXPECT_EQ(native_runtime::local_translation::select_texts_to_translate(texts, "zh"), (std::vector<std::size_t>{0, 5}));
  EXPECT_EQ(native_runtime::local_translation::select_texts_to_translate(texts, "en-US"), native_runtime::local_translation::select_texts_to_translate(texts, "zh"));
}

}  // namespace

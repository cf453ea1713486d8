/*
 * Checks how metadata with an encoded path becomes a search entry below a mount point. Good paths
 * are split into name, parent and lower-case extension, while paths outside the mount point or in
 * a doubtful form fail with a protocol error.
 */
#include <gtest/gtest.h>

#include "native_runtime/file_search/accelerator/client.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;

acc::Metadata metadata_of(std::string_view path) {
  return acc::Metadata{acc::encode_path_text(path), 12, 34, false, false};
}

TEST(AcceleratorEntry, FromMetadataBelowTheMountPoint) {
  auto entry = acc::entry_from_metadata(metadata_of("/mnt/win/a/b.TXT"), "/mnt/win");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "b.TXT");
  EXPECT_EQ(*entry->parent, "/mnt/win/a");
  EXPECT_EQ(entry->extension, "txt");
  EXPECT_EQ(*entry->path, "/mnt/win/a/b.TXT");
  EXPECT_EQ(entry->size, 12u);
  EXPECT_EQ(entry->modified, 34u);
  EXPECT_EQ(entry->id, 0);
  EXPECT_TRUE(entry->scanned);
  // A trailing slash on the mount point is accepted and does not reach the parent.
  auto top = acc::entry_from_metadata(metadata_of("/mnt/win/c"), "/mnt/win/");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top->parent, "/mnt/win");
  EXPECT_EQ(top->extension, "");
}

TEST(AcceleratorEntry, RefusedPaths) {
  // "/mnt/winx/a" shares the text prefix but lies outside the mount point, so a plain prefix
  // comparison would not do.
  const std::string refused[] = {
      "/mnt/winx/a", "/mnt/win", "/mnt/win/", "/mnt/win/a/../b", std::string("/mnt/win/a\0b", 12), "mnt/win/a",
      "/mnt/win/a/",
  };
  for (const auto& path : refused) {
    auto entry = acc::entry_from_metadata(metadata_of(path), "/mnt/win");
    ASSERT_FALSE(entry) << path;
    EXPECT_EQ(entry.error(), "file-search:protocol") << path;
  }
  // Odd byte counts and text that is not canonical Base64 (the long one held
  // here: a temporary's text would be gone before the loop reads it).
  const std::string long_text(90001, 'A');
  // Four characters hold three bytes, an odd count; six lack their padding; 90001 leaves one over
  // a multiple of four.
  for (const char* text : {"LwB0", "LwBtAA", long_text.c_str()}) {
    EXPECT_FALSE(acc::entry_from_metadata(acc::Metadata{text, {}, {}, false, false}, "/mnt/win")) << text;
  }
}

}  // namespace

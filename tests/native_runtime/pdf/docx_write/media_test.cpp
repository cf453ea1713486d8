/*
 * Tests the helpers behind the package check directly on names and bytes, without writing an
 * archive. They cover which entry names count as Word media, which JPEGs are accepted by their
 * sides, pixel count and markers, and how stored entry names become UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "native_runtime/pdf/docx_support/docx_support.h"
#include "native_runtime/pdf/docx_write/docx_package.h"

namespace {

using namespace native_runtime::pdf::docx_write;

// The span borrows the string's bytes, which outlive the call; the cast is needed because
// std::string holds char.
std::string verdict(const std::string& bytes) {
  const auto checked = check_docx_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return checked ? "accepted" : checked.error();
}

TEST(DocxMediaEntry, IsAJpegDirectlyUnderWordMedia) {
  // A bare ".jpg" counts, so nothing has to precede the extension.
  for (const char* name : {"word/media/image1.jpg", "word/media/a.jpeg", "word/media/.jpg"}) {
    EXPECT_TRUE(is_docx_media_entry(name)) << name;
  }
  // The near misses show that case matters, that the dot is required and that the folder must
  // match up to its slash.
  for (const char* name : {"word/media/sub/image1.jpg", "word/media/image1.png", "word/media/image1.JPG",
                           "word/media/jpg", "word/media/.jpe", "docprops/thumbnail.jpeg", "word/media/",
                           "media/image1.jpg", "word/mediaa/x.jpg"}) {
    EXPECT_FALSE(is_docx_media_entry(name)) << name;
  }
}

TEST(DocxJpeg, SidesAndPixels) {
  struct Case {
    std::uint32_t width, height;
    std::string expected;
  };
  // A side may reach 8192 and the area 16,000,000 pixels. 8193 x 1 fails by its side alone, while
  // 4000 x 4001 makes 16,004,000 and fails by its area.
  const Case cases[] = {
      {100, 80, "accepted"},
      {8192, 1953, "accepted"},  // 15,998,976 pixels
      {1, 8192, "accepted"},
      {8193, 1, "pdf-to-word:output-large"},
      {1, 8193, "pdf-to-word:output-large"},
      {4000, 4001, "pdf-to-word:output-large"},
      {4000, 4000, "accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(docx_test::jpeg_bytes(c.width, c.height)), c.expected) << c.width << "x" << c.height;
  }
}

TEST(DocxJpeg, NeedsBothMarkersAndAReadableHeader) {
  const std::string good = docx_test::jpeg_bytes(100, 80);
  // Dropping the last byte breaks the end marker; the next line breaks the start marker and keeps
  // the length.
  EXPECT_EQ(verdict(good.substr(0, good.size() - 1)), "pdf-to-word:output-invalid");
  EXPECT_EQ(verdict("x" + good.substr(1)), "pdf-to-word:output-invalid");
  EXPECT_EQ(verdict("\xFF\xD8\xFF\xD9"), "pdf-to-word:output-invalid");
  EXPECT_EQ(verdict("\xFF\xD8\xFF"), "pdf-to-word:output-invalid");
  // The end marker is put back after the cut, so both markers are present and the header between
  // them is what fails.
  EXPECT_EQ(verdict(good.substr(0, 40) + "\xFF\xD9"), "pdf-to-word:output-invalid");
  EXPECT_EQ(verdict(""), "pdf-to-word:output-invalid");
}

TEST(DocxEntryName, Utf8OrElseCodePage437) {
  EXPECT_EQ(docx_entry_name("word/media/\xC3\xBC.png"), "word/media/\xC3\xBC.png");
  EXPECT_EQ(docx_entry_name("word/media/\x81.png"), "word/media/\xC3\xBC.png");  // 0x81 is u-umlaut in 437
  // FF never occurs in UTF-8, so the whole name is read as code page 437.
  EXPECT_EQ(docx_entry_name("\xE1\xFF"), "\xC3\x9F\xC2\xA0");                   // sharp s, no-break space
}

}  // namespace

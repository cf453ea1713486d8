// Which pictures quick screenshot accepts, from bytes and from a page's data URL.
#include "native_runtime/quick_screenshot/pictures.h"

#include <gtest/gtest.h>

#include "image_codec/png.h"
#include "native_runtime/quick_screenshot/errors.h"
#include "payload/base64.h"
#include "payload/json.h"

namespace {

namespace qs = native_runtime::quick_screenshot;
using payload::Json;

// Checks which pictures are accepted, both as raw bytes and as a data URL in a JSON value, and how
// a stored shot is described to the viewer. Small helpers make real PNG bytes and wrap bytes in a
// URL prefix, so a case can change the prefix, the content or the size by itself. Refusals are
// told apart by error text: malformed input gives one, excessive size the other.
std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height) {
  auto image = image_codec::make_image(width, height, image_codec::ColorType::Grey, 8);
  return *image_codec::encode_png(image, image_codec::PngCompression::Fast);
}

std::string data_url(std::string_view prefix, const std::vector<std::uint8_t>& bytes) {
  return std::string(prefix) + payload::encode_base64_standard(bytes);
}

TEST(ParsePngDataUrl, Cases) {
  const auto small = png_of(3, 2);
  // 9000 x 4000 is 36,000,000 pixels.
  const auto large = png_of(9000, 4000);
  struct Case {
    const char* name;
    Json value;
    std::string_view error;  // empty: accepted
  };
  // The four bytes are the start of the eight-byte PNG signature, so that case fails by being cut
  // short, while the nine bytes are long enough but do not match it. The last case exceeds the
  // text limit by the 22 characters of its prefix.
  const Case cases[] = {
      {"png", data_url("data:image/png;base64,", small), ""},
      {"jpeg prefix", data_url("data:image/jpeg;base64,", small), qs::kInvalidImage},
      {"not a text", Json(5), qs::kInvalidImage},
      {"bad base64", "data:image/png;base64,@@@@", qs::kInvalidImage},
      {"too short", data_url("data:image/png;base64,", {137, 80, 78, 71}), qs::kInvalidImage},
      {"no signature", data_url("data:image/png;base64,", {1, 2, 3, 4, 5, 6, 7, 8, 9}), qs::kInvalidImage},
      {"over the pixel limit", data_url("data:image/png;base64,", large), qs::kImageTooLarge},
      {"over the text limit", "data:image/png;base64," + std::string(qs::kMaxDataUrlBytes, 'A'), qs::kImageTooLarge},
  };
  for (const auto& c : cases) {
    auto bytes = qs::parse_png_data_url(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
      // An accepted URL gives back the decoded bytes unchanged, still as an encoded PNG.
      EXPECT_EQ(*bytes, small) << c.name;
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error(), c.error) << c.name;
    }
  }
}

TEST(DecodeScreenshotImage, LimitsAndFormats) {
  auto decoded = qs::decode_screenshot_image(png_of(3, 2));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3u);
  // These zero bytes are no picture either, so the answer kImageTooLarge shows that the length is
  // checked before the format.
  EXPECT_EQ(qs::decode_screenshot_image(std::vector<std::uint8_t>(qs::kMaxEncodedBytes + 1)).error(), qs::kImageTooLarge);
  EXPECT_EQ(qs::decode_screenshot_image({1, 2, 3}).error(), qs::kInvalidImage);
}

TEST(ViewerMetadataJson, SortedKeysWithThePictureOnlyWhenAsked) {
  qs::ShotRecord shot;
  // Three bytes that are no real PNG are enough, since the JSON carries them as base64 without
  // decoding them; 1, 2, 3 becomes AQID.
  shot.png = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  shot.number = 7;
  shot.time = 1700000000000;
  shot.width = 3;
  shot.height = 1;
  EXPECT_EQ(qs::viewer_metadata_json(shot, false).dump(), R"({"height":1,"id":7,"time":1700000000000,"width":3})");
  EXPECT_EQ(qs::viewer_metadata_json(shot, true).dump(),
            R"({"height":1,"id":7,"image":"data:image/png;base64,AQID","time":1700000000000,"width":3})");
}

}  // namespace

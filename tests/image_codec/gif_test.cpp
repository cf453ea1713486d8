#include <gtest/gtest.h>

#include <set>

#include "codec_support.h"
#include "image_codec/gif.h"

namespace {

using codec_test::Bytes;
using codec_test::fixture;
using image_codec::ColorType;
using image_codec::DecodedImage;

const std::uint8_t* pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
}

TEST(GifDecoder, FirstFrameOnATransparentScreen) {
  auto image = image_codec::decode_gif(fixture("gif/transparent.gif"), {});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->color_type, ColorType::Rgba);
  EXPECT_EQ(image->width, 5u);
  EXPECT_EQ(image->height, 4u);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
      EXPECT_EQ(pixel(*image, x, y)[3], inside ? 255 : 0) << x << "," << y;
      if (inside) {
        EXPECT_EQ(pixel(*image, x, y)[0], 255);
      }
    }
  }
  EXPECT_EQ(image->pixels, codec_test::magick_pixels(codec_test::fixture_path("gif/transparent.gif"), "rgba"));
}

TEST(GifFrameReader, FramesAreCompositedInOrder) {
  const Bytes bytes = fixture("gif/animated.gif");
  auto reader = image_codec::GifFrameReader::open(bytes, {});
  ASSERT_TRUE(reader) << reader.error();
  auto first = reader->next_frame();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(pixel(reader->canvas(), 4, 2)[0], 0);
  EXPECT_EQ(pixel(reader->canvas(), 4, 2)[2], 255);
  // The second frame covers one pixel; the rest stays from the first.
  auto second = reader->next_frame();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(pixel(reader->canvas(), 4, 2)[0], 255);
  EXPECT_EQ(pixel(reader->canvas(), 4, 2)[1], 255);
  EXPECT_EQ(pixel(reader->canvas(), 0, 0)[2], 255);
  EXPECT_EQ(pixel(reader->canvas(), 0, 0)[3], 255);
  auto end = reader->next_frame();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// The number of frames, as gif_is_animated counts them.
int count_frames(const Bytes& bytes) {
  auto reader = image_codec::GifFrameReader::open(bytes, {});
  if (!reader) return -1;
  int frames = 0;
  for (;;) {
    auto next = reader->next_frame();
    if (!next) return -1;
    if (!*next) return frames;
    ++frames;
  }
}

TEST(GifFrameReader, CountsFrames) {
  EXPECT_EQ(count_frames(fixture("gif/transparent.gif")), 1);
  EXPECT_EQ(count_frames(fixture("gif/animated.gif")), 2);
}

TEST(GifEncoder, OnePictureWithTransparency) {
  DecodedImage image = image_codec::make_image(16, 16, ColorType::Rgba, 8);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      std::uint8_t* p = image.pixels.data() + (y * 16 + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 16);
      p[1] = static_cast<std::uint8_t>(y * 16);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 16);
      p[3] = static_cast<std::uint8_t>(x < 4 ? 0 : x < 8 ? 127 : x < 12 ? 128 : 255);
    }
  }
  auto gif = image_codec::encode_gif(image);
  ASSERT_TRUE(gif) << gif.error();
  EXPECT_EQ(count_frames(*gif), 1);
  codec_test::ScratchDir dir;
  const auto file = dir.write("one.gif", *gif);
  EXPECT_EQ(codec_test::identify(file, "%n\n"), "1\n");

  auto back = image_codec::decode_gif(*gif, {});
  ASSERT_TRUE(back) << back.error();
  std::set<std::uint32_t> colours;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const std::uint8_t* in = pixel(image, x, y);
      const std::uint8_t* out = pixel(*back, x, y);
      ASSERT_EQ(out[3], in[3] < 128 ? 0 : 255) << x << "," << y;
      if (out[3] == 0) continue;
      colours.insert(std::uint32_t{out[0]} << 16 | std::uint32_t{out[1]} << 8 | out[2]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], in[c], 24) << x << "," << y << " channel " << c;
    }
  }
  EXPECT_LE(colours.size(), 255u);
}

TEST(GifEncoder, ManyColoursAndOtherLayouts) {
  DecodedImage image = image_codec::make_image(64, 64, ColorType::Rgb, 16);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
  auto gif = image_codec::encode_gif(image);
  ASSERT_TRUE(gif) << gif.error();
  auto back = image_codec::decode_gif(*gif, {});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 64u);
  for (std::size_t i = 3; i < back->pixels.size(); i += 4) ASSERT_EQ(back->pixels[i], 255);

  const DecodedImage clear = image_codec::make_image(3, 3, ColorType::GreyAlpha, 8);
  auto empty = image_codec::encode_gif(clear);
  ASSERT_TRUE(empty) << empty.error();
  auto decoded = image_codec::decode_gif(*empty, {});
  ASSERT_TRUE(decoded) << decoded.error();
  for (std::size_t i = 3; i < decoded->pixels.size(); i += 4) EXPECT_EQ(decoded->pixels[i], 0);

  EXPECT_FALSE(image_codec::encode_gif(image_codec::make_image(65536, 1, ColorType::Grey, 8)));
}

TEST(GifDecoder, MalformedFilesFail) {
  for (const char* file : {"gif/transparent.gif", "gif/animated.gif"}) {
    const Bytes whole = fixture(file);
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const Bytes part(whole.begin(), whole.begin() + length);
      // A first frame may be complete, but the walk to the trailer fails.
      EXPECT_EQ(count_frames(part), -1) << file << " cut at " << length;
      if (length < 13) {
        EXPECT_FALSE(image_codec::read_gif_header(part, {})) << length;
      }
    }
  }
}

}  // namespace

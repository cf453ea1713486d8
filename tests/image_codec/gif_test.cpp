/*
 * Checks the GIF decoder, the frame reader and the encoder against fixtures, against ImageMagick
 * and against each other. Decoding yields 8-bit RGBA, which the pixel helper indexes. A frame
 * reader is opened once and then stepped, while its canvas carries the picture over from frame to
 * frame. The encoder tests build a picture in memory, encode it, decode the bytes again and
 * compare, so a failure there can also come from the decoder.
 */
#include <gtest/gtest.h>


#include "codec_support.h"
#include "image_codec/gif.h"

namespace {

using codec_test::Bytes;
using codec_test::fixture;
using image_codec::ColorType;
using image_codec::DecodedImage;

// Points at the four RGBA bytes of one pixel, so it fits only 8-bit RGBA images, and the caller
// must keep x and y inside the image. Widening y first makes the whole offset size_t arithmetic,
// which 32 bits could not hold for a very large picture.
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
      // The frame covers columns 1 to 3 and rows 1 to 2, six of the twenty pixels; the others must
      // show the untouched screen with alpha 0.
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
  // A step has three outcomes: an error, true for a frame drawn, false for the end. Both layers
  // need testing, because a result that holds false still counts as a success.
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
  // Failing to open and failing part-way both give -1, which no real count can equal, so a damaged
  // file cannot pass for one with fewer frames.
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

// A picture that fits the colour table comes back exactly: fully transparent
// pixels stay transparent, partly transparent ones are laid over white.
TEST(GifEncoder, OnePictureWithTransparency) {
  DecodedImage image = image_codec::make_image(16, 16, ColorType::Rgba, 8);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      std::uint8_t* p = image.pixels.data() + (y * 16 + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 16);
      p[1] = static_cast<std::uint8_t>(y * 16);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 16);
      // Alpha comes in four bands of four columns. The twelve visible columns hold at most 12 × 16
      // = 192 colours, so the table has room for them and a transparent entry.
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
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const std::uint8_t* in = pixel(image, x, y);
      const std::uint8_t* out = pixel(*back, x, y);
      ASSERT_EQ(out[3], in[3] == 0 ? 0 : 255) << x << "," << y;
      if (out[3] == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // Adding 127 before the division rounds to nearest. At x = 4 red is 64 with alpha 127: (64
        // × 127 + 255 × 128 + 127) / 255 = 160. With alpha 255 the colour comes out as it went in.
        const int over_white = (in[c] * in[3] + 255 * (255 - in[3]) + 127) / 255;
        EXPECT_EQ(out[c], over_white) << x << "," << y << " channel " << c;
      }
    }
  }
}

// The colours a picture already has are kept exactly up to a full table (256,
// or 255 beside transparency); one colour more is quantized.
TEST(GifEncoder, ExactColoursUpToAFullTable) {
  struct Case {
    unsigned colours;
    bool transparent;
    bool exact;
  };
  for (const Case c : {Case{1, false, true}, Case{256, false, true}, Case{255, true, true}, Case{256, true, false},
                       Case{257, false, false}}) {
    const std::uint32_t side = 32;
    DecodedImage image = image_codec::make_image(side, side, ColorType::Rgba, 8);
    for (std::uint32_t i = 0; i < side * side; ++i) {
      std::uint8_t* p = image.pixels.data() + 4 * i;
      // The 1024 pixels repeat each colour at least three times, so clearing the last pixel for
      // the transparent cases never removes a colour from the picture.
      const unsigned k = i % c.colours;
      // (200, 100, 50) first: a colour the quantizer's 5-bit grid moves. Red
      // alone tells the first 256 apart.
      p[0] = static_cast<std::uint8_t>(200 + k * 7);
      p[1] = static_cast<std::uint8_t>(100 + k * 13);
      // At k = 256 red and green wrap round to their values at k = 0. The extra 100 keeps that
      // colour apart: (200, 100, 150) beside (200, 100, 50), which makes 257 real colours.
      p[2] = static_cast<std::uint8_t>(50 + k * 3 + (k >> 8) * 100);
      p[3] = 255;
      // The screen a GIF is decoded onto is transparent black.
      if (c.transparent && i == side * side - 1) p[0] = p[1] = p[2] = p[3] = 0;
    }
    auto gif = image_codec::encode_gif(image);
    ASSERT_TRUE(gif) << gif.error();
    auto back = image_codec::decode_gif(*gif, {});
    ASSERT_TRUE(back) << back.error();
    if (c.exact) {
      EXPECT_EQ(back->pixels, image.pixels) << c.colours << " colours, transparent " << c.transparent;
    } else {
      EXPECT_NE(back->pixels, image.pixels) << c.colours << " colours, transparent " << c.transparent;
      // Quantizing may move colours but not transparency: the cleared corner stays clear, and an
      // opaque one stays opaque.
      EXPECT_EQ(pixel(*back, side - 1, side - 1)[3], c.transparent ? 0 : 255);
    }
  }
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

  // Nothing is written into this image, so the test relies on make_image handing out zeroed
  // samples, alpha included.
  const DecodedImage clear = image_codec::make_image(3, 3, ColorType::GreyAlpha, 8);
  auto empty = image_codec::encode_gif(clear);
  ASSERT_TRUE(empty) << empty.error();
  auto decoded = image_codec::decode_gif(*empty, {});
  ASSERT_TRUE(decoded) << decoded.error();
  for (std::size_t i = 3; i < decoded->pixels.size(); i += 4) EXPECT_EQ(decoded->pixels[i], 0);

  // GIF stores width and height in 16 bits, so 65535 is the widest picture and this is one pixel
  // more.
  EXPECT_FALSE(image_codec::encode_gif(image_codec::make_image(65536, 1, ColorType::Grey, 8)));
}

TEST(GifDecoder, MalformedFilesFail) {
  for (const char* file : {"gif/transparent.gif", "gif/animated.gif"}) {
    const Bytes whole = fixture(file);
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const Bytes part(whole.begin(), whole.begin() + length);
      // A first frame may be complete, but the walk to the trailer fails.
      EXPECT_EQ(count_frames(part), -1) << file << " cut at " << length;
      // The signature takes 6 bytes and the logical screen descriptor 7, so a shorter prefix
      // cannot even yield the picture's size.
      if (length < 13) {
        EXPECT_FALSE(image_codec::read_gif_header(part, {})) << length;
      }
    }
  }
}

}  // namespace

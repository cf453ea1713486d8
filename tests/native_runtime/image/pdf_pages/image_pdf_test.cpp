// The image-to-PDF engine on real files: the input checks, the inspection of
// every accepted format (TIFF pages, orientation, resolution) and the render.
#include "native_runtime/image/pdf_pages/image_pdf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "image_codec/png.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/image_pdf_fixtures.h"
#include "native_runtime/image/pdf_pages/image_pdf_tiff.h"
#include "support/temp_home.h"

namespace native_runtime::image {
namespace {

using namespace image_pdf_test;

// Gives each test its own input folder. The helpers write a file there and return its path, so a
// call can go straight into inspect or render.
class ImagePdfTest : public ::testing::Test {
 protected:
  test_support::TempHome home{"image-pdf"};
  // Built from home, which must therefore be declared before it.
  fs::path dir = home.root() / "in";
  void SetUp() override { fs::create_directories(dir); }

  fs::path file(const std::string& name, const Bytes& bytes) {
    write_file(dir / name, bytes);
    return dir / name;
  }
  fs::path tiff(const std::string& name, const std::vector<TiffPage>& pages, bool big = false) {
    write_tiff(dir / name, pages, big);
    return dir / name;
  }
  base::Result<ImagePdfInspection> inspect(const fs::path& path) {
    return inspect_image_pdf_input_blocking(home.env(), path.string());
  }
  // Inspects the file first, because reading a page needs the digest found there, then decodes the
  // returned PNG so tests can look at size and pixels. An error from either step is passed on
  // unchanged, so a test can compare it without knowing which step refused.
  base::Result<image_codec::DecodedImage> render(const fs::path& path, std::uint64_t index, std::uint32_t w,
                                                 std::uint32_t h) {
    auto inspected = inspect(path);
    if (!inspected) return base::fail(inspected.error());
    auto png = read_image_pdf_page_blocking(home.env(), path.string(), inspected->digest, index, w, h);
    if (!png) return base::fail(png.error());
    return image_codec::decode_png(*png, {});
  }
};

TEST_F(ImagePdfTest, InputChecks) {
  const Bytes png = rgba_png(2, 2, {0, 0, 0, 255});
  const auto good = file("a.png", png);
  // Holds valid PNG bytes, so only its name can be the reason for refusal.
  file("a.heic", png);
  file("empty.png", {});
  fs::create_symlink(good, dir / "link.png");
  fs::create_directory(dir / "folder.png");
  struct Case {
    std::string path;
    const char* error;
  };
  // The file without an extension doesn't exist, yet the answer is a format error: the name is
  // judged before the file is opened. The link is refused although it leads to a good file, and so
  // is a relative path. The last path needs its length of 11 spelled out, or the string would end
  // at the zero byte.
  const std::vector<Case> cases = {
      {"in/a.png", "image-pdf:input"},
      {(dir / "a.heic").string(), "image-pdf:format"},
      {(dir / "noext").string(), "image-pdf:format"},
      {(dir / "empty.png").string(), "image-pdf:input-size"},
      {(dir / "link.png").string(), "image-pdf:input"},
      {(dir / "folder.png").string(), "image-pdf:input"},
      {(dir / "missing.png").string(), "image-pdf:input"},
      {std::string("/tmp/a\0.png", 11), "image-pdf:input"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_image_pdf_input_bytes(home.env(), c.path).error(), c.error) << c.path;
  // Truncate grows the file to one byte over the limit without writing that much data.
  ASSERT_EQ(::truncate(file("big.png", png).c_str(), kMaxImagePdfInputBytes + 1), 0);
  EXPECT_EQ(read_image_pdf_input_bytes(home.env(), (dir / "big.png").string()).error(), "image-pdf:input-size");
  // The counterpart to the refusals: the same kind of absolute path to a plain file returns its
  // bytes unchanged.
  auto bytes = read_image_pdf_input_bytes(home.env(), good.string());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, png);
}

TEST_F(ImagePdfTest, InspectsSingleFrameFormats) {
  auto png = inspect(file("p.png", rgba_png(3, 2, {0, 0, 0, 255}, {{"pHYs", phys_chunk(11811, 11811, 1)}})));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->bytes, fs::file_size(dir / "p.png"));
  // SHA-256 has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(png->digest.size(), 64u);
  ASSERT_EQ(png->frames.size(), 1u);
  EXPECT_EQ(png->frames[0].width, 3u);
  // 11811 pixels per metre x 0.0254.
  EXPECT_DOUBLE_EQ(*png->frames[0].dpi_x, 299.9994);
  EXPECT_FALSE(png->first_frame);

  // Named .PNG, holding a JPEG: read as JPEG (its JFIF density shows it).
  auto jpeg = inspect(file("photo.PNG", jpeg_with_segments({jfif_segment(1, 150, 150)})));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->frames[0].dpi_x, 150.0);

  auto gif = inspect(image_test::make_animated_gif(dir / "anim.gif"));
  ASSERT_TRUE(gif) << gif.error();
  // An animation counts as a single frame, and first_frame tells the caller that the rest is left
  // out; for the still PNG above it is false.
  EXPECT_EQ(gif->frames.size(), 1u);
  EXPECT_TRUE(gif->first_frame);
  EXPECT_EQ(gif->frames[0].dpi_x, std::nullopt);
}

TEST_F(ImagePdfTest, OrientationSwapsSizeAndResolution) {
  // Stored 40 x 24 with orientation 6; horizontal 300, vertical 150.
  auto turned = image_test::make_turned_jpeg(dir / "turned.jpg");
  image_test::run_tool("exiftool", {"-q", "-overwrite_original", "-XResolution=300", "-YResolution=150",
                                    "-ResolutionUnit=inches", turned.string()});
  auto jpeg = inspect(turned);
  ASSERT_TRUE(jpeg) << jpeg.error();
  // Orientation 6 is a quarter turn, so the reported size is the upright one, 24 x 40. The
  // resolutions must trade places along with the sides, or the picture's physical shape would be
  // wrong.
  EXPECT_EQ(jpeg->frames[0].width, 24u);
  EXPECT_EQ(jpeg->frames[0].height, 40u);
  EXPECT_EQ(jpeg->frames[0].dpi_x, 150.0);
  EXPECT_EQ(jpeg->frames[0].dpi_y, 300.0);

  // The same rule for TIFF, where 10 x 4 becomes 4 x 10.
  TiffPage page{.width = 10, .height = 4, .unit = RESUNIT_INCH, .x_resolution = 300, .y_resolution = 150,
                .orientation = 6};
  auto tif = inspect(tiff("turned.tif", {page}));
  ASSERT_TRUE(tif) << tif.error();
  EXPECT_EQ(tif->frames[0].width, 4u);
  EXPECT_EQ(tif->frames[0].height, 10u);
  EXPECT_EQ(tif->frames[0].dpi_x, 150.0);
  EXPECT_EQ(tif->frames[0].dpi_y, 300.0);
}

TEST_F(ImagePdfTest, TiffPagesAndTheirLimits) {
  std::vector<TiffPage> hundred(100);
  // Widths 1 to 100 mark the pages, so the loop below can tell that frames come in file order and
  // none is skipped or repeated.
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i].width = static_cast<std::uint32_t>(i + 1);
  auto many = inspect(tiff("100.tif", hundred));
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->frames.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(many->frames[i].index, i);
    EXPECT_EQ(many->frames[i].width, i + 1);
  }
  // One page more than the limit refuses the whole file instead of cutting the list short.
  hundred.emplace_back();
  EXPECT_EQ(inspect(tiff("101.tif", hundred)).error(), "image-pdf:pages");

  // Palette colour and 4-bit grey are refused at inspection, before any render; 16-bit grey and
  // 1-bit black and white are accepted.
  EXPECT_EQ(inspect(tiff("palette.tif", {{.photometric = PHOTOMETRIC_PALETTE, .samples = 1, .bits = 8}})).error(),
            "image-pdf:tiff-format");
  EXPECT_EQ(inspect(tiff("grey4.tif", {{.photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 4}})).error(),
            "image-pdf:tiff-format");
  EXPECT_TRUE(inspect(tiff("grey16.tif", {{.photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .bits = 16}})));
  EXPECT_TRUE(inspect(tiff("bilevel.tif", {{.photometric = PHOTOMETRIC_MINISWHITE, .samples = 1, .bits = 1}})));

  auto no_unit = inspect(tiff("nounit.tif", {{.x_resolution = 300, .y_resolution = 300}}));
  ASSERT_TRUE(no_unit);
  EXPECT_EQ(no_unit->frames[0].dpi_x, std::nullopt);
  EXPECT_EQ(no_unit->frames[0].dpi_y, std::nullopt);
  auto cm = inspect(tiff("cm.tif", {{.unit = RESUNIT_CENTIMETER, .x_resolution = 100, .y_resolution = 10}}));
  ASSERT_TRUE(cm);
  // 100 per centimetre x 2.54 = 254, while the 10 on the other axis ends up below the lowest
  // usable value, 36.
  EXPECT_DOUBLE_EQ(*cm->frames[0].dpi_x, 254);
  EXPECT_EQ(cm->frames[0].dpi_y, std::nullopt);  // 25.4 is not usable, and x does not fill in

  auto big = inspect(tiff("big.tif", {{.width = 7}, {.width = 9}}, true));
  ASSERT_TRUE(big) << big.error();
  ASSERT_EQ(big->frames.size(), 2u);
  EXPECT_EQ(big->frames[1].width, 9u);

  // Only 40000 pixels in all, so it is the length of the side that is refused here.
  EXPECT_EQ(inspect(tiff("wide.tif", {{.width = 40000, .height = 1}})).error(), "image-pdf:pixels");
  // The header is a valid TIFF start, so the format is recognised, but its directory offset lies
  // far beyond the eight bytes and decoding fails. The text file below has no known signature and
  // fails one step earlier.
  EXPECT_EQ(inspect(file("junk.tif", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F})).error(), "image-pdf:decode");
  EXPECT_EQ(inspect(file("text.png", Bytes{'h', 'e', 'l', 'l', 'o'})).error(), "image-pdf:format");
}

TEST_F(ImagePdfTest, RendersToFitWithoutEnlarging) {
  const auto wide = file("wide.png", rgba_png(1000, 500, {10, 20, 30, 255}));
  // The tighter side sets the scale: 400 / 1000 = 0.4, so 500 becomes 200. In the 2000 x 2000 box
  // the scale would be 2, but the picture keeps its own size.
  auto small = render(wide, 0, 400, 400);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 400u);
  EXPECT_EQ(small->height, 200u);
  EXPECT_EQ(small->color_type, image_codec::ColorType::Rgba);
  auto same = render(wide, 0, 2000, 2000);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->width, 1000u);
  EXPECT_EQ(same->height, 500u);
}

TEST_F(ImagePdfTest, FlattensOnWhite) {
  auto red = render(file("red.png", rgba_png(2, 2, {255, 0, 0, 128})), 0, 10, 10);
  ASSERT_TRUE(red) << red.error();
  // Alpha 128 leaves 127 parts of 255 for the white behind: green and blue become 0 + 127, red
  // stays 255, and the result is opaque.
  EXPECT_EQ(std::vector<std::uint8_t>(red->pixels.begin(), red->pixels.begin() + 4),
            (std::vector<std::uint8_t>{255, 127, 127, 255}));
}

TEST_F(ImagePdfTest, RendersTheAskedTiffPage) {
  std::vector<TiffPage> pages;
  // Width and fill both depend on the page number, so a wrong page shows up in either one.
  for (std::uint8_t i = 0; i < 5; ++i) pages.push_back({.width = 10u + i, .height = 5, .fill = std::uint8_t(i * 40)});
  const auto path = tiff("five.tif", pages);
  // Page numbers start at 0, so index 3 is the fourth page: width 10 + 3 = 13 and fill 3 x 40 =
  // 120. Index 5 is the first one past the end.
  auto third = render(path, 3, 100, 100);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->width, 13u);
  EXPECT_EQ(third->pixels[0], 120);
  EXPECT_EQ(render(path, 5, 100, 100).error(), "image-pdf:page");

  auto turned = render(tiff("turned.tif", {{.width = 10, .height = 4, .orientation = 6}}), 0, 100, 100);
  ASSERT_TRUE(turned) << turned.error();
  EXPECT_EQ(turned->width, 4u);
  EXPECT_EQ(turned->height, 10u);
}

TEST_F(ImagePdfTest, RenderRefusals) {
  const Bytes png = rgba_png(4, 4, {0, 0, 0, 255});
  const std::string digest = sha256_hex(png);
  // The same digest in capitals must be refused, as it is compared as exact text.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string digest;
    std::uint64_t index;
    std::uint32_t w, h;
    const char* error;
  };
  // Index 1 is a possible page that this picture lacks, while 100 is beyond the page limit and is
  // refused together with the bad sizes. 8193 x 1 is small in area, so its side alone is at fault;
  // 8192 x 8192 is about 67 million pixels.
  const std::vector<Case> cases = {
      {upper, 0, 10, 10, "image-pdf:changed"},
      {digest.substr(1), 0, 10, 10, "image-pdf:changed"},
      {digest, 1, 10, 10, "image-pdf:page"},
      {digest, 100, 10, 10, "image-pdf:pixels"},
      {digest, 0, 8192, 8192, "image-pdf:pixels"},
      {digest, 0, 8193, 1, "image-pdf:pixels"},
      {digest, 0, 0, 10, "image-pdf:pixels"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_image_pdf_page(png, c.digest, c.index, c.w, c.h).error(), c.error) << c.index << " " << c.w;
  // 16 million pixels are allowed, even for a 4 x 4 picture: the box is a limit, not the size of
  // the result.
  EXPECT_TRUE(render_image_pdf_page(png, digest, 0, 4000, 4000));
}

TEST(ImagePdfTiffValue, OnlyRationalsAndFloatsAreNumbers) {
  struct Case {
    std::uint16_t type;
    std::uint64_t count;
    Bytes value;
    std::optional<double> number;
  };
  // The bytes 1 and 44 make 1 x 256 + 44 = 300. The SHORT, LONG and SRATIONAL cases carry the same
  // 300 and are refused for their type alone.
  const std::vector<Case> cases = {
      {5, 1, {0, 0, 1, 44, 0, 0, 0, 1}, 300.0},
      {5, 1, {0, 0, 1, 44, 0, 0, 0, 0}, std::nullopt},    // zero denominator
      {5, 2, {0, 0, 1, 44, 0, 0, 0, 1}, std::nullopt},    // a list
      {11, 1, {0x43, 0x96, 0, 0}, 300.0},                   // FLOAT
      {12, 1, {0x40, 0x72, 0xC0, 0, 0, 0, 0, 0}, 300.0},    // DOUBLE
      {3, 1, {1, 44}, std::nullopt},                        // SHORT
      {4, 1, {0, 0, 1, 44}, std::nullopt},                  // LONG
      {10, 1, {0, 0, 1, 44, 0, 0, 0, 1}, std::nullopt},   // SRATIONAL
  };
  for (const Case& c : cases)
    EXPECT_EQ(tiff_value_as_f64(c.type, c.count, c.value, false), c.number) << c.type << "/" << c.count;
  // The last argument selects little-endian order, where 44, 1 is again 300.
  EXPECT_EQ(tiff_value_as_f64(5, 1, Bytes{44, 1, 0, 0, 1, 0, 0, 0}, true), 300.0);
}

TEST(ImagePdfDigest, MatchesKnownSha256) {
  const Bytes abc = {'a', 'b', 'c'};
  // The published digest for this input ties the function to the standard, in lowercase hex; the
  // tests above check only a digest's length or whether it matches.
  EXPECT_EQ(sha256_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace native_runtime::image

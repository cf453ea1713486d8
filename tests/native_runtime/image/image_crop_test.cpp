// Crop and rotate with the edited-image writer: exact pixel moves in every
// layout, the checks in their order, the output formats and their depths,
// and names that never replace a file.
#include "native_runtime/image/image_crop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_codec/decode.h"
#include "native_runtime/image/outputs/edited_output.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/image_input.h"
#include "support/file_text.h"
#include "support/png_builder.h"
#include "os/digest.h"
#include "os/outputs.h"
#include "support/open_folder.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;
using namespace native_runtime::image;
using image_test::run_tool;

// Every pixel different: sample = seed + index, at the layout's depth.
codec::DecodedImage numbered(std::uint32_t w, std::uint32_t h, codec::ColorType type, std::uint8_t depth) {
  // Each byte of the buffer is set, not each sample, so a 16-bit sample gets two different bytes
  // and a swapped pair would show. Since 7 is odd, i * 7 + 3 takes 256 different values before it
  // repeats. The largest picture compared pixel by pixel below is 5 x 3 at 8 bytes a pixel, 120
  // bytes, so no two of its bytes are equal.
  codec::DecodedImage image = codec::make_image(w, h, type, depth);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// Returns the raw bytes of one pixel, so a single comparison covers every channel and both halves
// of 16-bit samples. Nothing is checked here: the caller must keep x below the width and y below
// the height.
std::vector<std::uint8_t> pixel(const codec::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t bpp = image.bytes_per_pixel();
  // Rows are taken to follow each other without padding. The cast makes the index 64 bits wide on
  // common platforms before the multiplication, so it cannot wrap at 32 bits.
  const auto* at = image.pixels.data() + (std::size_t(y) * image.width + x) * bpp;
  return {at, at + bpp};
}

// A turn of 90 or 270 swaps the sides, 180 keeps them. The value 360 is refused instead of being
// read as no turn.
TEST(CropGeometry, TurnedSizesAndRectangles) {
  EXPECT_EQ(rotated_dimensions(400, 300, 270)->width, 300u);
  EXPECT_EQ(rotated_dimensions(400, 300, 90)->height, 400u);
  EXPECT_EQ(rotated_dimensions(400, 300, 180)->width, 400u);
  EXPECT_EQ(rotated_dimensions(400, 300, 45).error(), "image-crop:invalid-rotation");
  EXPECT_EQ(rotated_dimensions(400, 300, 360).error(), "image-crop:invalid-rotation");

  test_support::TempHome home{"crop-rect"};
  // The rectangles are tried against 300 x 400, the size of a 400 x 300 picture after a quarter
  // turn, so the untouched size 400 x 300 no longer fits. The large offsets separate two errors:
  // 4294967295 + 1 does not fit in 32 bits and makes the crop invalid, while 4294967294 + 1 still
  // fits and is merely out of bounds.
  const struct {
    std::uint32_t x, y, w, h;
    const char* error;
  } cases[] = {
      {0, 0, 300, 400, nullptr},
      {0, 0, 400, 300, "image-crop:crop-out-of-bounds"},
      {299, 399, 1, 1, nullptr},
      {300, 0, 1, 1, "image-crop:crop-out-of-bounds"},
      {0, 0, 0, 5, "image-crop:invalid-crop"},
      {0, 0, 5, 0, "image-crop:invalid-crop"},
      {4294967295u, 0, 1, 1, "image-crop:invalid-crop"},
      {0, 4294967295u, 1, 1, "image-crop:invalid-crop"},
      {4294967294u, 0, 1, 1, "image-crop:crop-out-of-bounds"},
  };
  for (const auto& c : cases) {
    CropImageJob job{home.env()};
    job.crop_x = c.x, job.crop_y = c.y, job.crop_width = c.w, job.crop_height = c.h;
    const auto got = validate_crop_rect(job, 300, 400);
    // A null error marks a rectangle that must be accepted. The last pixel, 299,399 with size 1 x
    // 1, is the edge case there.
    if (c.error) {
      EXPECT_EQ(got, base::Status(base::fail(c.error))) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    } else {
      EXPECT_TRUE(got) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
  }
}

// Checks every pixel of a small picture against the turn formulas. The sides 5 and 3 differ, so
// mixing up width and height cannot go unnoticed.
TEST(CropGeometry, TurnsAndMirrorsAreExactInEveryLayout) {
  // These layouts run from 1 byte a pixel (8-bit grey) to 8 bytes (16-bit RGBA), so a turn that
  // moved samples instead of whole pixels would fail.
  const struct {
    codec::ColorType type;
    std::uint8_t depth;
  } layouts[] = {{codec::ColorType::Grey, 8}, {codec::ColorType::GreyAlpha, 16}, {codec::ColorType::Rgb, 8},
                 {codec::ColorType::Rgba, 8}, {codec::ColorType::Rgba, 16},      {codec::ColorType::Rgb, 16}};
  for (const auto& layout : layouts) {
    const auto image = numbered(5, 3, layout.type, layout.depth);
    const auto quarter = rotate_and_flip(image, 90, false, false);
    const auto half = rotate_and_flip(image, 180, false, false);
    const auto three = rotate_and_flip(image, 270, false, false);
    // The size is asserted before the loop because pixel() computes its offset from the width and
    // does no bounds check.
    ASSERT_EQ(quarter.width, 3u);
    ASSERT_EQ(quarter.height, 5u);
    EXPECT_EQ(quarter.color_type, layout.type);
    EXPECT_EQ(quarter.depth, layout.depth);
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 5; ++x) {
        // A clockwise quarter turn sends x,y to 2 - y,x. The top right pixel 4,0 lands at 2,4, the
        // bottom right of the 3 x 5 result. The half turn sends it to 0,2 and the three-quarter
        // turn to 0,0.
        EXPECT_EQ(pixel(quarter, 3 - 1 - y, x), pixel(image, x, y));
        EXPECT_EQ(pixel(half, 5 - 1 - x, 3 - 1 - y), pixel(image, x, y));
        EXPECT_EQ(pixel(three, y, 5 - 1 - x), pixel(image, x, y));
      }
    }
    // Mirroring both ways sends x,y to 4 - x,2 - y, which is the half turn, so the two paths must
    // give identical bytes.
    EXPECT_EQ(rotate_and_flip(image, 0, true, true).pixels, half.pixels);
    EXPECT_EQ(rotate_and_flip(image, 0, false, false).pixels, image.pixels);
    // Mirroring happens after the turn, in the turned picture's coordinates.
    const auto turned_mirrored = rotate_and_flip(image, 90, true, false);
    // The loops run over the turned size, 3 wide and 5 high. Columns 0 and 2 trade places and
    // column 1 stays; a mirror applied before the turn would exchange rows instead.
    for (std::uint32_t y = 0; y < 5; ++y) {
      for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(pixel(turned_mirrored, 3 - 1 - x, y), pixel(quarter, x, y));
    }
  }
}

// Parsing ignores case and surrounding white space, a line break included. Unknown names give
// nullopt, and "tif" is among them.
TEST(EditedFormats, NamesLabelsAndExtensions) {
  EXPECT_EQ(parse_edited_image_format(" JPEG "), EditedImageFormat::Jpeg);
  EXPECT_EQ(parse_edited_image_format("Jpg"), EditedImageFormat::Jpeg);
  EXPECT_EQ(parse_edited_image_format("png"), EditedImageFormat::Png);
  EXPECT_EQ(parse_edited_image_format("WebP"), EditedImageFormat::Webp);
  EXPECT_EQ(parse_edited_image_format("bmp\n"), EditedImageFormat::Bmp);
  EXPECT_EQ(parse_edited_image_format("tif"), std::nullopt);
  EXPECT_EQ(parse_edited_image_format("gif"), std::nullopt);
  EXPECT_EQ(edited_format_label(EditedImageFormat::Jpeg), "JPG");
  EXPECT_EQ(edited_format_extension(EditedImageFormat::Webp), ".webp");
}

class Crop : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration, so home has to stay above the two paths
  // built from it.
  test_support::TempHome home{"crop"};
  fs::path dir = home.documents();
  // Only a path: the fixture does not create this folder.
  fs::path out = home.documents() / "out";

  // Builds a small valid job that each test then changes. Rotation, crop origin and output name
  // keep the defaults of CropImageJob.
  CropImageJob job(const fs::path& input) {
    CropImageJob j{home.env()};
    j.input_path = input.string();
    j.output_dir = out.string();
    j.crop_width = 1, j.crop_height = 1;
    j.format = "png";
    j.jpeg_quality = 90;
    j.background_rgba = "#00000000";
    return j;
  }

  // 400 x 300 RGB, every pixel its own colour.
  fs::path landscape() {
    test_support::PngPicture p;
    p.width = 400, p.height = 300;
    // The first two channels repeat after 256 pixels, so the third holds the carries: x / 256 adds
    // 0 or 1 and y / 256 adds 0 or 2. Pixel 43,43 becomes 43,43,0 while 299,299 becomes 43,43,3.
    for (std::uint32_t y = 0; y < p.height; ++y) {
      for (std::uint32_t x = 0; x < p.width; ++x) {
        p.samples.insert(p.samples.end(),
                         {std::uint16_t(x % 256), std::uint16_t(y % 256), std::uint16_t(x / 256 + y / 256 * 2)});
      }
    }
    const fs::path path = dir / "landscape.png";
    image_test::write_bytes(path, test_support::build_png(p));
    return path;
  }

  // Decodes with the project's own reader. A failure is recorded and an empty picture returned, so
  // the error result is never dereferenced.
  codec::DecodedImage read(const std::string& path) {
    auto image = open_image_file(home.env(), path);
    EXPECT_TRUE(image) << image.error();
    return image ? std::move(*image) : codec::DecodedImage{};
  }
};

TEST_F(Crop, WholeTurnedPictureAndNumberedDefaultNames) {
  const fs::path input = landscape();
  // Taken before the first crop, to show at the end that neither run changed the input file.
  const auto input_digest = os::sha256_hex(test_support::read_text(input));
  ASSERT_TRUE(input_digest);
  auto j = job(input);
  j.rotation = 270;
  // After a turn of 270 the picture is 300 x 400, so this rectangle covers all of it and the
  // output must equal the plain rotation.
  j.crop_width = 300, j.crop_height = 400;
  auto first = crop_image_file(j);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->output_path, (out / "landscape_crop.png").string());
  EXPECT_EQ(first->width, 300u);
  EXPECT_EQ(first->height, 400u);
  EXPECT_EQ(first->format, "PNG");
  EXPECT_EQ(first->bytes, fs::file_size(out / "landscape_crop.png"));
  const auto source = read(input.string());
  EXPECT_EQ(read(first->output_path).pixels, rotate_and_flip(source, 270, false, false).pixels);

  // A name of blanks counts as no name, so the default is built from the input's stem. As
  // landscape_crop.png exists from the first run, the second gets the suffix _1.
  j.output_name = "   ";
  j.rotation = 0;
  j.crop_x = 10, j.crop_y = 20, j.crop_width = 3, j.crop_height = 2;
  auto second = crop_image_file(j);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->output_path, (out / "landscape_crop_1.png").string());
  const auto cut = read(second->output_path);
  ASSERT_EQ(cut.width, 3u);
  // The cut starts at 10,20, so its pixel 2,1 is the source pixel 12,21.
  EXPECT_EQ(pixel(cut, 2, 1), pixel(source, 12, 21));
  EXPECT_EQ(os::sha256_hex(test_support::read_text(input)), input_digest) << "input untouched";
  // A name with a leading dot here would be a leftover of the writing; only finished files may
  // stay in the folder.
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

TEST_F(Crop, PhotoJpegBecomesPhotoCrop) {
  const fs::path photo = dir / "photo.jpg";
  run_tool("convert", {"-size", "8x6", "xc:orange", photo.string()});
  auto j = job(photo);
  j.output_name = std::nullopt;
  EXPECT_EQ(crop_image_file(j)->output_path, (out / "photo_crop.png").string());
  // The same job run again must pick a new name, not replace the first result.
  EXPECT_EQ(crop_image_file(j)->output_path, (out / "photo_crop_1.png").string());
  j.output_name = "  given ";
  j.format = "bmp";
  auto bmp = crop_image_file(j);
  ASSERT_TRUE(bmp) << bmp.error();
  EXPECT_EQ(bmp->output_path, (out / "given.bmp").string());
  EXPECT_EQ(bmp->format, "BMP");
  // The extension is added even when the given name already ends in it.
  j.output_name = "photo.png";
  j.format = "png";
  EXPECT_EQ(crop_image_file(j)->output_path, (out / "photo.png.png").string());
}

// Each row spoils a valid job and names the error that must come back. The row with a broken file
// and a bad turn has two faults and shows that decoding comes before the rotation check.
TEST_F(Crop, ChecksInTheirOrder) {
  const fs::path input = landscape();
  const fs::path broken = dir / "broken.png";
  {
    std::string bytes = test_support::read_text(input);
    // The closing IEND chunk takes 12 bytes, so dropping 40 also cuts into what stands before it.
    bytes.resize(bytes.size() - 40);
    test_support::write_text(broken, bytes);
  }
  // The background needs its alpha pair in all four formats, even in JPEG, which stores no alpha.
  // In the bounds row, the crop has the unturned size 400 x 300, too wide for the turned 300 x
  // 400.
  const struct {
    const char* what;
    std::function<void(CropImageJob&)> change;
    const char* error;
  } cases[] = {
      {"missing input", [&](CropImageJob& j) { j.input_path = (dir / "none.png").string(); },
       "image-crop:invalid-input"},
      {"outside folder", [&](CropImageJob& j) { j.output_dir = home.outside().string(); },
       "image-crop:invalid-output-dir"},
      {"tif", [](CropImageJob& j) { j.format = "tif"; }, "image-crop:unsupported-format"},
      {"gif", [](CropImageJob& j) { j.format = "gif"; }, "image-crop:unsupported-format"},
      {"quality 0", [](CropImageJob& j) { j.jpeg_quality = 0; }, "image-crop:invalid-quality"},
      {"quality 101", [](CropImageJob& j) { j.jpeg_quality = 101; }, "image-crop:invalid-quality"},
      {"six digits png", [](CropImageJob& j) { j.background_rgba = "#ffffff"; }, "image-crop:invalid-background"},
      {"six digits webp", [](CropImageJob& j) { j.background_rgba = "#ffffff", j.format = "webp"; },
       "image-crop:invalid-background"},
      {"six digits bmp", [](CropImageJob& j) { j.background_rgba = "#ffffff", j.format = "bmp"; },
       "image-crop:invalid-background"},
      {"six digits jpg", [](CropImageJob& j) { j.background_rgba = "#ffffff", j.format = "jpg"; },
       "image-crop:invalid-background"},
      {"undecodable, bad turn", [&](CropImageJob& j) { j.input_path = broken.string(), j.rotation = 45; },
       "image-crop:decode-failed"},
      {"bad turn", [](CropImageJob& j) { j.rotation = 45; }, "image-crop:invalid-rotation"},
      {"rect overflow", [](CropImageJob& j) { j.crop_x = 4294967295u; }, "image-crop:invalid-crop"},
      {"turned bounds", [](CropImageJob& j) { j.rotation = 90, j.crop_width = 400, j.crop_height = 300; },
       "image-crop:crop-out-of-bounds"},
      {"bad name", [](CropImageJob& j) { j.output_name = "a:b"; }, "image-crop:invalid-output-name"},
  };
  for (const auto& c : cases) {
    // A fresh job for every row keeps one change from reaching the next.
    auto j = job(input);
    c.change(j);
    EXPECT_EQ(crop_image_file(j), base::Result<CropImageResult>(base::fail(c.error))) << c.what;
  }
  // The folder may not exist at all, since a job can fail before anything needs it.
  if (fs::exists(out)) EXPECT_TRUE(fs::is_empty(out)) << "no file after a failure";
}

TEST_F(Crop, SixteenBitsStayInPngOnly) {
  const fs::path deep = dir / "deep.png";
  run_tool("convert", {"-size", "6x4", "gradient:#102030-#f0e0d0", "-depth", "16", "PNG48:" + deep.string()});
  // Confirms the source really has 16 bits; from an 8-bit source the depths below would prove
  // nothing.
  ASSERT_EQ(run_tool("identify", {"-format", "%z", deep.string()}), "16");
  for (const auto& [format, depth] :
       std::vector<std::pair<std::string, std::string>>{{"png", "16"}, {"jpg", "8"}, {"webp", "8"}}) {
    auto j = job(deep);
    j.format = format;
    j.crop_width = 6, j.crop_height = 4;
    auto written = crop_image_file(j);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(run_tool("identify", {"-format", "%z", written->output_path}), depth) << format;
  }
  // The identify tool has already reported the depth; this shows that the project's own reader
  // keeps it too.
  EXPECT_EQ(read((out / "deep_crop.png").string()).depth, 16);
}

TEST_F(Crop, JpegShowsTransparencyInTheBackgroundColour) {
  image_test::make_png(dir / "alpha.png");  // columns 0..11 are fully transparent
  auto j = job(dir / "alpha.png");
  j.format = "jpg";
  j.jpeg_quality = 100;
  j.background_rgba = "0000FF00";  // the alpha pair has no effect
  j.crop_width = 8, j.crop_height = 8;
  auto written = crop_image_file(j);
  ASSERT_TRUE(written) << written.error();
  const auto image = read(written->output_path);
  const auto centre = pixel(image, 4, 4);
  // JPEG is lossy even at quality 100, so each channel may be off by 8 from pure blue: up to 8 for
  // red and green, at least 247 for blue.
  EXPECT_LE(centre[0], 8);
  EXPECT_LE(centre[1], 8);
  EXPECT_GE(centre[2], 247);
}

// Hands the encoder names that are already taken, by a file and then by a link, and requires a
// failure that leaves both as they were.
TEST_F(Crop, EncoderNeverWritesOverOrThroughAName) {
  const auto image = numbered(2, 2, codec::ColorType::Rgb, 8);
  auto folder = test_support::open_folder(home.env(), dir);
  test_support::write_text(dir / "taken.png", "keep");
  {
    // The inner block ends the life of the StagedFile before the content is read, so the check
    // also covers what its destructor does.
    os::StagedFile taken(folder, "taken.png");
    EXPECT_EQ(encode_edited_image(taken, image, EditedImageFormat::Png, 90, 0).error(), "image-crop:write-failed");
  }
  EXPECT_EQ(test_support::read_text(dir / "taken.png"), "keep");
  test_support::write_text(home.outside() / "target", "keep");
  // The link leads out of the folder. Writing through it would change the target, and replacing it
  // would remove the link; both are checked below.
  fs::create_symlink(home.outside() / "target", dir / "link.png");
  {
    os::StagedFile link(folder, "link.png");
    EXPECT_EQ(encode_edited_image(link, image, EditedImageFormat::Png, 90, 0).error(), "image-crop:write-failed");
  }
  EXPECT_EQ(test_support::read_text(home.outside() / "target"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  os::StagedFile fresh(folder, "new.bmp");
  ASSERT_TRUE(encode_edited_image(fresh, image, EditedImageFormat::Bmp, 90, 0));
  // After release() the file must still be there under its name, and ImageMagick reads it
  // independently of the project's decoder.
  fresh.release();
  EXPECT_EQ(image_test::magick_size(dir / "new.bmp"), "2x2");
}

}  // namespace

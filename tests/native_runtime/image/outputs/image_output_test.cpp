// Output folders, free names, publication and the writers: nothing existing
// is ever replaced or followed, the gate's answers pass through, and every
// format is read back by ImageMagick.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "image_codec/decode.h"
#include "image_codec/png.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/image/outputs/image_writers.h"
#include "native_runtime/image/outputs/output_files.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "payload/base64.h"
#include "support/open_folder.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace native_runtime::image;
using namespace image_test;
using image_codec::ColorType;
using image_codec::DecodedImage;
using image_codec::ImageFormat;

// Each test gets its own temporary home, so files made by one cannot take names in another.
class Outputs : public ::testing::Test {
 protected:
  test_support::TempHome home{"image-output"};
  fs::path dir = home.documents();
};

TEST_F(Outputs, FolderIsCreatedCheckedAndCanonical) {
  EXPECT_EQ(ensure_image_output_dir(home.env(), "   ").error(), "Image output directory is invalid");
  // The length is given because a plain literal would end at the zero byte and pass as the valid
  // name "a".
  EXPECT_EQ(ensure_image_output_dir(home.env(), std::string("a\0b", 3)).error(), "Image output directory is invalid");
  // A ".." in the missing part would climb past what the gate saw.
  EXPECT_EQ(ensure_image_output_dir(home.env(), (dir / "new" / ".." / ".." / "x").native()).error(),
            "Image output directory is invalid");
  // Neither the first missing folder nor the place the path climbs to may have been made.
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(fs::exists(home.root() / "x"));
  // Folder names that no folder may have are refused before anything is made.
  for (const std::string bad : {"a\nb", "a\u202Eb", "a\u2066b", "a\x1b[31m"}) {
    // A line break, two marks that change the text direction, and an escape byte. Only the last
    // part is bad, yet its parent "new" must not be made either.
    EXPECT_EQ(ensure_image_output_dir(home.env(), (dir / "new" / bad).native()).error(), kOutputDirInvalid) << bad;
  }
  EXPECT_FALSE(fs::exists(dir / "new"));
  // A chain whose last name is too long is checked whole first: nothing of
  // it is left.
  const fs::path chain = dir / "c1" / "c2" / std::string(256, 'n');
  // Linux allows 255 bytes in a name, and this one has 256.
  EXPECT_EQ(ensure_image_output_dir(home.env(), chain.native()).error(),
            "Cannot create image output directory: File name too long (os error 36)");
  EXPECT_FALSE(fs::exists(dir / "c1"));

  // Both missing levels are made in one call.
  auto made = ensure_image_output_dir(home.env(), (dir / "one" / "two").native());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path, dir / "one" / "two");
  EXPECT_TRUE(fs::is_directory(dir / "one" / "two"));
  // Through a link inside the allowed places: the canonical folder comes back.
  fs::create_symlink(dir / "one", dir / "via");
  // The empty last part adds a trailing slash, which must not change the result.
  auto via = ensure_image_output_dir(home.env(), (dir / "via" / "two" / "").native());
  ASSERT_TRUE(via) << via.error();
  EXPECT_EQ(via->path, dir / "one" / "two");

  test_support::write_text(dir / "file", "x");
  // A file at the path itself and a file in the middle of it give different errors: the first is
  // found by checking the type, the second comes from the system.
  EXPECT_EQ(ensure_image_output_dir(home.env(), (dir / "file").native()).error(), "Image output path is not a directory");
  EXPECT_EQ(ensure_image_output_dir(home.env(), (dir / "file" / "below").native()).error(),
            "Cannot create image output directory: Not a directory (os error 20)");
}

TEST_F(Outputs, FreeNamesAndPublicationNeverReplace) {
  auto folder = test_support::open_folder(home.env(), dir);
  test_support::write_text(dir / "a_1.png", "1");
  // A numbered file does not matter while the plain name is free.
  EXPECT_EQ(unique_output_name(*folder, "a", ".png"), "a.png");
  test_support::write_text(dir / "a.png", "0");
  // Now both "a.png" and "a_1.png" are taken, so counting goes on to 2.
  EXPECT_EQ(unique_output_name(*folder, "a", ".png"), "a_2.png");
  // The link points to nothing, so a check that follows links would call the name free. The name
  // still counts as taken.
  fs::create_symlink(dir / "nowhere", dir / "b.png");
  EXPECT_EQ(unique_output_name(*folder, "b", ".png"), "b_1.png");

  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  {
    os::StagedFile staged(folder, ".t1.tmp");
    ASSERT_TRUE(write_new_file(staged, bytes));
    // A refused publication changes neither file, so the same staged file can be published under
    // another name just below.
    EXPECT_EQ(publish_image_output(staged, "a.png").error(), "Cannot publish image output: File exists (os error 17)");
    EXPECT_EQ(test_support::read_text(dir / "a.png"), "0");
    EXPECT_TRUE(fs::exists(dir / ".t1.tmp")) << "the temporary stays for the caller";
    ASSERT_TRUE(publish_image_output(staged, "c.png"));
    EXPECT_FALSE(fs::exists(dir / ".t1.tmp"));
    EXPECT_EQ(test_support::read_text(dir / "c.png"), "\x01\x02\x03");
  }
  {
    // Leaving the block without publishing destroys the staged file object, which removes its
    // file.
    os::StagedFile unpublished(folder, ".t2.tmp");
    ASSERT_TRUE(write_new_file(unpublished, bytes));
  }
  EXPECT_FALSE(fs::exists(dir / ".t2.tmp")) << "dropped unpublished, the staged file goes";
}

TEST_F(Outputs, NewFilesRefuseWhateverIsAtTheirName) {
  test_support::write_text(home.outside() / "target", "keep");
  // The temporary name is already taken by a link that leads out of the allowed folder. A write
  // that followed it would overwrite the target.
  fs::create_symlink(home.outside() / "target", dir / ".planted.tmp");
  const std::vector<std::uint8_t> bytes = {9};
  {
    os::StagedFile staged(test_support::open_folder(home.env(), dir), ".planted.tmp");
    EXPECT_EQ(write_new_file(staged, bytes).error(), "File exists (os error 17)");
  }
  EXPECT_EQ(test_support::read_text(home.outside() / "target"), "keep");
  // The staged file object did not create this entry, so its destructor must not delete it.
  EXPECT_TRUE(fs::is_symlink(dir / ".planted.tmp")) << "what another put there is left alone";
}

// A half-transparent black pixel, and a fully transparent one that still carries a colour, to show
// whether hidden colour leaks out or gets lost.
DecodedImage two_pixels() {
  DecodedImage image = image_codec::make_image(2, 1, ColorType::Rgba, 8);
  image.pixels = {0, 0, 0, 128, 10, 20, 30, 0};
  return image;
}

TEST_F(Outputs, FlatteningBlendsOntoTheBackground) {
  const DecodedImage flat = flatten_onto_background(two_pixels(), kWhite);
  EXPECT_EQ(flat.color_type, ColorType::Rgb);
  // Black at alpha 128 lets 127 / 255 of the white through, which gives 127. At alpha 0 only the
  // background counts, so 10, 20, 30 is gone.
  EXPECT_EQ(flat.pixels, (std::vector<std::uint8_t>{127, 127, 127, 255, 255, 255}));
  DecodedImage opaque = image_codec::make_image(1, 1, ColorType::Rgba, 8);
  opaque.pixels = {1, 2, 3, 255};
  // At alpha 255 the background has no effect.
  EXPECT_EQ(flatten_onto_background(opaque, {9, 9, 9}).pixels, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(Outputs, EveryFormatIsReadBack) {
  make_png(dir / "a.png");
  auto image = open_image_file(home.env(), dir / "a.png");
  ASSERT_TRUE(image) << image.error();
  const std::vector<std::pair<ImageFormat, std::string>> formats = {
      {ImageFormat::Png, "PNG"}, {ImageFormat::Jpeg, "JPEG"}, {ImageFormat::Webp, "WEBP"},
      {ImageFormat::Bmp, "BMP"}, {ImageFormat::Gif, "GIF"}};
  auto folder = test_support::open_folder(home.env(), dir);
  // The mode of a new file depends on the process's umask. With 022 fixed, 0666 becomes 0644; the
  // old mask is put back after the loop.
  const mode_t umask_before = ::umask(022);
  for (const auto& [format, name] : formats) {
    const fs::path out = dir / ("out." + name);
    os::StagedFile staged(folder, "out." + name);
    ASSERT_TRUE(write_image_file(staged, *image, format)) << name;
    // Gives up ownership, so the file outlives the object and ImageMagick can read it.
    staged.release();
    EXPECT_EQ(run_tool("identify", {"-format", "%m %wx%h", out.string()}), name + " 48x32");
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms(0644));
    // The released file still holds the name, so a second write in the same format must fail.
    os::StagedFile again(folder, "out." + name);
    EXPECT_FALSE(write_image_file(again, *image, format)) << "never over an existing file";
  }
  ::umask(umask_before);
  // JPEG has no alpha: the transparent columns come out white (within the codec's loss).
  const std::string darkest = run_tool(
      "convert", {(dir / "out.JPEG").string(), "-crop", "8x30+1+1", "-format", "%[fx:int(255*minima)]", "info:"});
  // This is the darkest value in the cropped area, so a single dark pixel is enough to fail.
  EXPECT_GE(std::stoi(darkest), 240) << darkest;
}

TEST_F(Outputs, SvgWrapperIsOneLineAroundAPng) {
  const std::vector<std::uint8_t> png = {1, 2, 3, 4};
  // The four bytes are no real PNG: the wrapper embeds what it gets without looking. They encode
  // to AQIDBA==, and the size appears on both the root and the image.
  EXPECT_EQ(svg_wrapped_document(48, 32, png),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"32\" viewBox=\"0 0 48 32\">"
            "<image width=\"48\" height=\"32\" href=\"data:image/png;base64,AQIDBA==\"/></svg>");

  auto folder = test_support::open_folder(home.env(), dir);
  os::StagedFile staged(folder, "two.svg");
  ASSERT_TRUE(write_svg_wrapped_image(staged, two_pixels()));
  staged.release();
  const std::string document = test_support::read_text(dir / "two.svg");
  const std::string marker = "base64,";
  // The embedded data runs from the end of the marker to the quote that closes the attribute.
  const auto from = document.find(marker) + marker.size();
  const auto to = document.find('"', from);
  auto embedded = payload::decode_base64_standard(document.substr(from, to - from));
  ASSERT_TRUE(embedded);
  auto decoded = image_codec::decode_png(*embedded, {});
  ASSERT_TRUE(decoded);
  // The pixels come back exactly, including the colour under zero alpha.
  EXPECT_EQ(decoded->pixels, two_pixels().pixels);
  os::StagedFile again(folder, "two.svg");
  EXPECT_EQ(write_svg_wrapped_image(again, two_pixels()).error(), "Cannot write SVG output: File exists (os error 17)");
}

// The digits are red, green, blue and alpha, in either case, so 80 at the end is 128. Outer spaces
// and repeated # signs are dropped first.
TEST(RgbaHex, ParsesEightDigitsOnly) {
  auto red = parse_rgba_hex("  #ff000080 ");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->red, 255);
  EXPECT_EQ(red->green, 0);
  EXPECT_EQ(red->blue, 0);
  EXPECT_EQ(red->alpha, 128);
  EXPECT_TRUE(parse_rgba_hex("##FF0000FF"));
  // Six digits without alpha, a letter that is not hex, nothing at all, and nine digits.
  for (const char* bad : {"#ff0000", "#ff00008g", "", "#ff0000801"})
    EXPECT_EQ(parse_rgba_hex(bad).error(), "image-stitch:invalid-background") << bad;
}

}  // namespace

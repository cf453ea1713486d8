// The input checks every image tool shares: names from path texts, the
// messages of inspect_input_image in their order, list checks, GIF frames,
// and decoding with the orientation applied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/image_input.h"
#include "native_runtime/image/outputs/path_names.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace native_runtime::image;
using namespace image_test;

TEST(PathNames, NamesStemsAndExtensions) {
  struct Row {
    std::string path, display, file, stem;
    std::optional<std::string> extension;
  };
  // Only the last dot splits off an extension, and a leading dot does not count, so ".png" is all
  // stem. A trailing slash or "/." is ignored. Paths without a file name get fallback texts, a
  // different one for each function. With the invalid UTF-8 byte FF, the display name falls back
  // entirely, while file name and stem put U+FFFD (EF BF BD) in its place.
  const std::vector<Row> table = {
      {"/a/photo.JPG", "photo.JPG", "photo.JPG", "photo", "jpg"},
      {"/a/b/archive.tar.gz", "archive.tar.gz", "archive.tar.gz", "archive.tar", "gz"},
      {"/a/noext", "noext", "noext", "noext", std::nullopt},
      {"/a/.png", ".png", ".png", ".png", std::nullopt},
      {"/a/b.png/", "b.png", "b.png", "b", "png"},
      {"/a/b.png/.", "b.png", "b.png", "b", "png"},
      {"/a/..", "input image", "unknown", "output", std::nullopt},
      {"/", "input image", "unknown", "output", std::nullopt},
      {"/a/bad\xff.png", "input image", "bad\xEF\xBF\xBD.png", "bad\xEF\xBF\xBD", "png"},
  };
  for (const auto& row : table) {
    // Adds the row's path to the failure messages, since all rows share the same four checks.
    SCOPED_TRACE(row.path);
    EXPECT_EQ(input_display_name(row.path), row.display);
    EXPECT_EQ(batch_file_name(row.path), row.file);
    EXPECT_EQ(batch_file_stem(row.path), row.stem);
    EXPECT_EQ(lower_case_extension(row.path), row.extension);
  }
}

class InputChecks : public ::testing::Test {
 protected:
  // Must stay above dir, which is initialised from it.
  test_support::TempHome home{"image-input"};
  fs::path dir = home.documents();
  fs::path at(const std::string& name) const { return dir / name; }
};

// Prepares one file for each refusal and compares the complete message, so wording and file name
// are part of what is tested.
TEST_F(InputChecks, EachRefusalInItsOrder) {
  make_png(at("a.png"));
  fs::copy_file(at("a.png"), at("photo.JPG"));  // a PNG named as a JPEG
  make_turned_jpeg(at("b.jpg"));
  fs::copy_file(at("b.jpg"), at("fake.png"));
  fs::copy_file(at("a.png"), at("scan.tiff"));
  fs::copy_file(at("a.png"), at("noext"));
  fs::create_directory(at("x.png"));
  fs::create_directory(at("links"));
  // The target is a valid PNG, so the refusal of this path can only come from its being a link.
  fs::create_symlink(at("a.png"), at("links") / "x.png");
  // 100 MB means 100 * 1024 * 1024 = 104857600 bytes here. This file is one byte over and the next
  // exactly at the limit. Both are sparse, so they take hardly any disk space.
  make_sparse(at("big.png"), 104'857'601);
  make_sparse(at("limit.png"), 104'857'600);
  // 16001 * 10000 is 160010000 pixels, just over the limit. The two headers with a zero side get
  // the same message although their product is 0.
  make_wide_png_header(at("wide.png"));
  make_png_header(at("no-width.png"), 0, 10);
  make_png_header(at("no-height.png"), 10, 0);
  make_empty_gif(at("empty.gif"));
  make_animated_gif(at("anim.gif"));
  make_animated_webp(at("anim.webp"));
  make_lossy_webp(at("still.webp"));
  fs::copy_file(fixture_path("gif/transparent.gif"), at("one.gif"));

  const std::vector<std::pair<fs::path, std::string>> refused = {
      {at("scan.tiff"), "scan.tiff has an unsupported image format"},
      {at("noext"), "noext has an unsupported image format"},
      {at("missing.png"), "Cannot read missing.png: No such file or directory (os error 2)"},
      {at("x.png"), "x.png is not a regular file"},
      {at("links") / "x.png", "x.png is not a regular file"},
      {at("big.png"), "big.png exceeds the 100 MB file limit"},
      {at("wide.png"), "wide.png exceeds the 160 megapixel limit"},
      {at("no-width.png"), "no-width.png exceeds the 160 megapixel limit"},
      {at("no-height.png"), "no-height.png exceeds the 160 megapixel limit"},
      {at("empty.gif"), "Cannot inspect empty.gif: GIF has no image frames"},
      {at("anim.gif"), "anim.gif is animated and cannot be converted without losing frames"},
      {at("anim.webp"), "anim.webp is animated and cannot be converted without losing frames"},
  };
  for (const auto& [path, message] : refused) {
    auto input = inspect_input_image(home.env(), path.native());
    ASSERT_FALSE(input) << path;
    EXPECT_EQ(input.error(), message);
  }
  // The explicit length 6 keeps the zero byte and what follows it; without it the string would end
  // after "a". The message does not repeat the path.
  auto nul = inspect_input_image(home.env(), std::string("a\0.png", 6));
  EXPECT_EQ(nul.error(), "An image input path is invalid");

  // The header is read with the decoder the extension names.
  auto fake = inspect_input_image(home.env(), at("fake.png").native());
  ASSERT_FALSE(fake);
  // Only the beginning is compared, because the text after the colon depends on the decoder.
  EXPECT_TRUE(fake.error().starts_with("Cannot read dimensions for fake.png: ")) << fake.error();
  auto named_jpeg = inspect_input_image(home.env(), at("photo.JPG").native());
  ASSERT_FALSE(named_jpeg);
  EXPECT_TRUE(named_jpeg.error().starts_with("Cannot read dimensions for photo.JPG: ")) << named_jpeg.error();
  // Exactly 100 MB passes the size check and fails later, on its content.
  auto limit = inspect_input_image(home.env(), at("limit.png").native());
  EXPECT_TRUE(limit.error().starts_with("Cannot read dimensions for limit.png: ")) << limit.error();

  for (const char* name : {"a.png", "b.jpg", "one.gif", "still.webp"}) {
    // The extra "." must be gone from the returned path, which is compared with the plain one.
    auto input = inspect_input_image(home.env(), (dir / "." / name).native());
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->path, at(name));
  }
  EXPECT_EQ(inspect_input_image(home.env(), at("b.jpg").native())->extension, "jpg");
}

// The count is checked first, then the entries. Duplicates are found by where a path leads, not by
// its spelling.
TEST_F(InputChecks, ListsCheckCountsFirstAndDuplicatesByCanonicalPath) {
  make_png(at("a.png"));
  make_turned_jpeg(at("b.jpg"));
  fs::create_directory(at("sub"));
  EXPECT_EQ(validate_input_images(home.env(), {}).error(), "Select at least one image file");
  // 101 entries are refused before any is looked at (none of these exists).
  EXPECT_EQ(validate_input_images(home.env(), std::vector<std::string>(101, at("gone.png").native())).error(),
            "A batch can contain at most 100 image files");
  EXPECT_TRUE(validate_input_images(home.env(), {at("a.png").native(), at("b.jpg").native()}));
  // The folder sub exists, so "sub/../a.png" resolves to the a.png already in the list. The
  // message gives the bare file name.
  EXPECT_EQ(validate_input_images(home.env(), {at("a.png").native(), (dir / "sub" / ".." / "a.png").native()}).error(),
            "Duplicate image file: a.png");
  // The first entry is good, so the error of the second shows that the whole list is checked, with
  // the same message as for a single file.
  EXPECT_EQ(validate_input_images(home.env(), {at("b.jpg").native(), at("nope.bmp").native()}).error(),
            "Cannot read nope.bmp: No such file or directory (os error 2)");
}

// A GIF without frames is an error, not a still picture. A missing file and an undecodable one are
// told apart by the start of the message.
TEST_F(InputChecks, GifFramesAreCountedUpToTwo) {
  make_animated_gif(at("anim.gif"));
  make_empty_gif(at("empty.gif"));
  fs::copy_file(fixture_path("gif/transparent.gif"), at("one.gif"));
  EXPECT_EQ(gif_is_animated(home.env(), at("anim.gif")), base::Result<bool>(true));
  EXPECT_EQ(gif_is_animated(home.env(), at("one.gif")), base::Result<bool>(false));
  EXPECT_EQ(gif_is_animated(home.env(), at("empty.gif")).error(), "GIF has no image frames");
  EXPECT_TRUE(gif_is_animated(home.env(), at("none.gif")).error().starts_with("Cannot read GIF: "));
  // Just the six bytes of the signature, so the file opens but the screen descriptor that must
  // follow is missing.
  test_support::write_text(at("junk.gif"), "GIF89a");
  EXPECT_TRUE(gif_is_animated(home.env(), at("junk.gif")).error().starts_with("Cannot decode GIF: "));
}

TEST_F(InputChecks, WebpAnimationsAreToldFromTheirHeader) {
  make_animated_webp(at("anim.webp"));
  make_lossy_webp(at("still.webp"));
  EXPECT_EQ(webp_is_animated(home.env(), at("anim.webp")), base::Result<bool>(true));
  EXPECT_EQ(webp_is_animated(home.env(), at("still.webp")), base::Result<bool>(false));
  EXPECT_TRUE(webp_is_animated(home.env(), at("none.webp")).error().starts_with("Cannot read WebP: "));
  // Four bytes are too few for a WebP header, so this fails in decoding and not in reading.
  test_support::write_text(at("junk.webp"), "RIFF");
  EXPECT_TRUE(webp_is_animated(home.env(), at("junk.webp")).error().starts_with("Cannot decode WebP: "));
  // A file named .webp that is no WebP fails on its dimensions first.
  test_support::write_text(at("junk2.webp"), "RIFF\x10\0\0\0WEBPjunkjunk");
  EXPECT_TRUE(inspect_input_image(home.env(), at("junk2.webp").native()).error().starts_with("Cannot read dimensions"));
}

// The file stores 40 x 24 with EXIF orientation 6, a quarter turn, so the upright picture is 24 x
// 40.
TEST_F(InputChecks, PicturesComeOutUpright) {
  make_turned_jpeg(at("b.jpg"));
  auto image = open_image_file(home.env(), at("b.jpg"));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 24u);
  EXPECT_EQ(image->height, 40u);
  // The size reader must agree with the full decoder; a caller placing pictures by this size would
  // otherwise swap the sides.
  auto size = read_oriented_image_size(home.env(), at("b.jpg"));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 24u);
  EXPECT_EQ(size->height, 40u);
  // These two report a fixed code for a missing file, unlike inspect_input_image, which puts the
  // file name in a sentence.
  EXPECT_EQ(open_stitch_image(home.env(), at("none.jpg")).error(), "image-stitch:invalid-input");
  EXPECT_EQ(read_oriented_image_size(home.env(), at("none.jpg")).error(), "image-stitch:invalid-input");
}

}  // namespace

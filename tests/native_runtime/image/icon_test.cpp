// The icon maker's source picture and the publishing of its archive, on
// real files and the real session table.
#include <gtest/gtest.h>
#include <unistd.h>

#include "image_codec/png.h"
#include "native_runtime/core/file_commands/output_sessions.h"
#include "native_runtime/image/icon_archive.h"
#include "native_runtime/image/icon_source.h"
#include "native_runtime/image/image_pdf_fixtures.h"
#include "support/temp_home.h"

namespace native_runtime::image {
namespace {

using namespace image_pdf_test;
namespace fc = core::file_commands;

// Gives each test its own folder of pictures and archives and its own session table. Members are
// built in the order they are declared, so home has to stay ahead of dir and sessions, which both
// use it.
class IconTest : public ::testing::Test {
 protected:
  test_support::TempHome home{"icon"};
  fs::path dir = home.documents() / "icons";
  fc::OutputSessions sessions{home.env()};
  void SetUp() override { fs::create_directories(dir); }

  fs::path grey_png(const std::string& name, std::uint32_t w, std::uint32_t h) {
    // Grey on purpose: a source with one channel shows that the returned picture was converted to
    // RGBA and not passed through.
    auto png = image_codec::encode_png(image_codec::make_image(w, h, image_codec::ColorType::Grey, 8),
                                       image_codec::PngCompression::Fast);
    write_file(dir / name, *png);
    return dir / name;
  }
  // Opens a session and uploads the bytes as one chunk, leaving it to the test to finalize or
  // discard. The checks are EXPECT, since a fatal one cannot be used in a function that returns a
  // value.
  std::uint64_t session(const std::string& name, const Bytes& bytes) {
    auto id = sessions.begin_icon_archive_write(dir.string(), name);
    EXPECT_TRUE(id) << id.error();
    // With no bytes nothing is appended, which leaves the session at size zero for the empty
    // archive case.
    if (!bytes.empty()) EXPECT_TRUE(sessions.append_icon_archive_chunk(*id, bytes));
    return *id;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no set order, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(IconTest, SourceIsReturnedAsRgbaPng) {
  auto source = prepare_icon_source_image(home.env(), grey_png("a.png", 6, 4).string());
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->width, 6u);
  EXPECT_EQ(source->height, 4u);
  // The size of the file on disk, not of the PNG that is returned.
  EXPECT_EQ(source->source_bytes, fs::file_size(dir / "a.png"));
  // Fatal, so that the slice of eight bytes below stays inside the buffer.
  ASSERT_GE(source->png.size(), 8u);
  // The fixed eight-byte signature at the start of every PNG.
  EXPECT_EQ(Bytes(source->png.begin(), source->png.begin() + 8), (Bytes{137, 80, 78, 71, 13, 10, 26, 10}));
  auto decoded = image_codec::decode_png(source->png, {});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->color_type, image_codec::ColorType::Rgba);

  // Named .png, holding JPEG data: decoded by its content.
  write_file(dir / "x.png", jpeg_with_segments({}));
  auto jpeg = prepare_icon_source_image(home.env(), (dir / "x.png").string());
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 16u);
}

TEST_F(IconTest, SourceRefusals) {
  const auto png = grey_png("ok.jpeg", 2, 2);  // PNG bytes named .jpeg: the extension only gates
  EXPECT_TRUE(prepare_icon_source_image(home.env(), png.string()));
  write_file(dir / "a.gif", {'G', 'I', 'F'});
  write_file(dir / "a.bmp", {'B', 'M'});
  fs::create_directory(dir / "folder.png");
  write_file(dir / "empty.png", {});
  const std::string kFormats = "Only PNG, JPEG, and WebP images can be used for icon generation.";
  const std::string kSize = "The image file is empty or exceeds the supported file size limit.";
  struct Case {
    std::string path;
    std::string error;
  };
  // The explicit length of 11 keeps the zero byte inside the path: 6 characters, the zero, then
  // ".png". Without it the string would end at "/tmp/a". The folder and the empty file have an
  // accepted extension, so they get past that check and are refused for what they are.
  const std::vector<Case> cases = {
      {std::string("/tmp/a\0.png", 11), "Invalid image path"},
      {(dir / "a.gif").string(), kFormats},
      {(dir / "a.bmp").string(), kFormats},
      {(dir / "folder.png").string(), "Input path must be an image file"},
      {(dir / "empty.png").string(), kSize},
  };
  for (const Case& c : cases) EXPECT_EQ(prepare_icon_source_image(home.env(), c.path).error(), c.error) << c.path;
  // Just the prefix is compared, as the rest of the message describes the particular failure.
  EXPECT_TRUE(prepare_icon_source_image(home.env(), (dir / "missing.png").string())
                  .error()
                  .starts_with("Cannot access image file: "));
  // Refused by its size before any decoding: the bytes past the header are zeros.
  const auto big = grey_png("big.png", 2, 2);
  // Growing a valid PNG to one byte over the limit leaves its size as the sole reason for refusal.
  ASSERT_EQ(::truncate(big.c_str(), kMaxIconSourceBytes + 1), 0);
  EXPECT_EQ(prepare_icon_source_image(home.env(), big.string()).error(), kSize);
  // Three bytes with a good extension and an allowed size, so the refusal has to come from the
  // decoder.
  write_file(dir / "bad.png", {1, 2, 3});
  EXPECT_TRUE(prepare_icon_source_image(home.env(), (dir / "bad.png").string())
                  .error()
                  .starts_with("Cannot decode image file: "));
}

TEST_F(IconTest, SourcePixelLimit) {
  // 5000 x 4000 is 20,000,000 pixels and accepted; one more row makes 20,005,000 and is refused.
  EXPECT_TRUE(prepare_icon_source_image(home.env(), grey_png("limit.png", 5000, 4000).string()));
  EXPECT_EQ(prepare_icon_source_image(home.env(), grey_png("over.png", 5000, 4001).string()).error(),
            "Image dimensions exceed the supported pixel limit.");
}

TEST_F(IconTest, PublishesUniqueNames) {
  // The first four bytes of a zip entry are enough: publishing does not ask for a complete
  // archive.
  const Bytes zip = {'P', 'K', 3, 4};
  auto first = finalize_icon_archive_write(sessions, session("logo.ZIP", zip));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (dir / "logo.ZIP").string());
  // The name is taken, so _1 goes in before the extension, whose upper case is kept.
  EXPECT_EQ(*finalize_icon_archive_write(sessions, session("logo.ZIP", zip)), (dir / "logo_1.ZIP").string());
  EXPECT_EQ(*finalize_icon_archive_write(sessions, session("icons.final.zip", zip)), (dir / "icons.final.zip").string());
  // The number goes before the last dot, giving icons.final_1.zip and not icons_1.final.zip.
  EXPECT_EQ(*finalize_icon_archive_write(sessions, session("icons.final.zip", zip)), (dir / "icons.final_1.zip").string());
  // The partial files are gone; the archives hold what was uploaded.
  EXPECT_EQ(names(), (std::vector<std::string>{"icons.final.zip", "icons.final_1.zip", "logo.ZIP", "logo_1.ZIP"}));
  EXPECT_EQ(fs::file_size(dir / "logo_1.ZIP"), zip.size());
}

TEST_F(IconTest, SizeLimitsAndEndedSessions) {
  EXPECT_EQ(finalize_icon_archive_write(sessions, session("empty.zip", {})).error(), "Icon archive has an invalid size");
  // The refused session leaves neither an archive nor a partial file behind.
  EXPECT_TRUE(names().empty());

  // Exactly the limit, which is still accepted.
  const Bytes full(fc::kMaxIconArchiveBytes, 'z');
  const auto id = session("full.zip", full);
  ASSERT_TRUE(finalize_icon_archive_write(sessions, id));
  EXPECT_EQ(fs::file_size(dir / "full.zip"), fc::kMaxIconArchiveBytes);
  // A successful finalize ends the session, so its id cannot be used twice; the published file
  // must survive the second attempt.
  EXPECT_EQ(finalize_icon_archive_write(sessions, id).error(), "Icon archive write session is unavailable");
  EXPECT_TRUE(fs::exists(dir / "full.zip"));

  const auto discarded = session("gone.zip", {'P', 'K'});
  // Discarding ends the session too: both later calls get the same error, and gone.zip does not
  // appear in the final listing.
  EXPECT_TRUE(discard_icon_archive_write(sessions, discarded));
  EXPECT_EQ(discard_icon_archive_write(sessions, discarded).error(), "Icon archive write session is unavailable");
  EXPECT_EQ(finalize_icon_archive_write(sessions, discarded).error(), "Icon archive write session is unavailable");
  EXPECT_EQ(names(), (std::vector<std::string>{"full.zip"}));
}

}  // namespace
}  // namespace native_runtime::image

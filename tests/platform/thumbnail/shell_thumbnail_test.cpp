/*
 * Checks thumbnails taken from the freedesktop cache or rendered from the file itself, and the
 * pixel conversion to plain RGBA. The fixture writes source files into a temporary home and seeds
 * cache entries whose PNG text fields carry the file's URI and modification time. The loader is
 * then asked with its last argument true to look in the cache alone, or false to allow rendering.
 * A source file must exist before its entry is seeded, because the entry copies its time.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/thumbnail/shell_thumbnail.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

class ShellThumbnail : public ::testing::Test {
 protected:

  // The content is text whatever the name says, so a thumbnail for such a file can come from the
  // cache alone.
  fs::path make_file(const std::string& name) {
    const fs::path file = root_ / name;
    std::ofstream(file) << "not an image";
    return file;
  }

  // The colour is packed as 0xRRGGBBAA, and the alpha byte has no effect without an alpha channel.
  // The caller owns the returned reference.
  static GdkPixbuf* solid(int width, int height, bool alpha, guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    return pixbuf;
  }

  // Writes a cache entry for `file` the way desktop thumbnailers do.
  void seed(const fs::path& file, GdkPixbuf* pixbuf, const char* size = "normal", long long mtime_shift = 0) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const std::string uri = platform::thumbnail_uri(file);
    // Whole seconds, as the cache format stores them. A shift other than zero makes the entry
    // disagree with the file.
    const std::string mtime = std::to_string(static_cast<long long>(st.st_mtim.tv_sec) + mtime_shift);
    const fs::path folder = platform::thumbnail_cache_folder(env_) / size;
    fs::create_directories(folder);
    const fs::path target = folder / platform::thumbnail_cache_name(uri);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, target.c_str(), "png", nullptr, "tEXt::Thumb::URI", uri.c_str(),
                                "tEXt::Thumb::MTime", mtime.c_str(), nullptr));
    // Takes over the caller's reference, so a pixbuf passed in must not be used afterwards.
    g_object_unref(pixbuf);
  }

  test_support::TempHome home_{"thumb"};
  os::SystemEnv& env_ = home_.env();
  fs::path root_ = home_.root();
};

TEST_F(ShellThumbnail, CacheNaming) {
  EXPECT_EQ(platform::thumbnail_cache_folder(env_), root_ / "cache" / "thumbnails");
  // The slashes stay, while the space, `#` and `%` are escaped. A bare `#` would start a fragment
  // and change which file is named.
  EXPECT_EQ(platform::thumbnail_uri("/tmp/a b#%.png"), "file:///tmp/a%20b%23%25.png");
  // The freedesktop example: MD5 of the URI in hex.
  EXPECT_EQ(platform::thumbnail_cache_name("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST_F(ShellThumbnail, SeededEntryComesBackAsRgba) {
  const fs::path file = make_file("doc.txt");
  seed(file, solid(128, 64, true, 0x11223380));
  auto image = platform::load_shell_thumbnail(env_, file, true);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 128u);
  EXPECT_EQ(image->height, 64u);
  ASSERT_EQ(image->rgba.size(), 128u * 64u * 4u);
  // Colours come back unscaled by alpha: at alpha 0x80 a premultiplied red would be about half of
  // 0x11.
  EXPECT_EQ(image->rgba[0], 0x11);
  EXPECT_EQ(image->rgba[1], 0x22);
  EXPECT_EQ(image->rgba[2], 0x33);
  EXPECT_EQ(image->rgba[3], 0x80);
}

TEST_F(ShellThumbnail, OpaqueEntryGetsFullAlpha) {
  const fs::path file = make_file("opaque.txt");
  // This pixbuf has three channels, so the fourth byte checked below has to be added on loading.
  seed(file, solid(10, 20, false, 0xFF000000), "large");
  auto image = platform::load_shell_thumbnail(env_, file, true);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba[0], 0xFF);
  EXPECT_EQ(image->rgba[3], 0xFF);
}

TEST_F(ShellThumbnail, NothingWithoutAFittingEntry) {
  const fs::path file = make_file("plain.txt");
  EXPECT_FALSE(platform::load_shell_thumbnail(env_, file, true));
  EXPECT_FALSE(platform::load_shell_thumbnail(env_, file, false));  // not an image either
  EXPECT_FALSE(platform::load_shell_thumbnail(env_, root_ / "missing.txt", true));
  EXPECT_FALSE(platform::load_shell_thumbnail(env_, root_, true));

  const fs::path big = make_file("big.txt");
  // URI and time both fit here, which leaves the `x-large` folder or the 600 pixel width to rule
  // the entry out.
  seed(big, solid(600, 100, true, 0xFFFFFFFF), "x-large");
  EXPECT_FALSE(platform::load_shell_thumbnail(env_, big, true));

  const fs::path stale = make_file("stale.txt");
  // The entry claims a time 10 seconds before the file's own, so it counts as outdated.
  seed(stale, solid(8, 8, true, 0xFFFFFFFF), "normal", -10);
  EXPECT_FALSE(platform::load_shell_thumbnail(env_, stale, true));
}

TEST_F(ShellThumbnail, RendersAnImageWhenNotCacheOnly) {
  const fs::path file = root_ / "photo.png";
  GdkPixbuf* source = solid(400, 200, true, 0x00FF00FF);
  ASSERT_TRUE(gdk_pixbuf_save(source, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(source);
  EXPECT_FALSE(platform::load_shell_thumbnail(env_, file, true));
  auto image = platform::load_shell_thumbnail(env_, file, false);
  ASSERT_TRUE(image);
  // The longer side is brought to 128 and the ratio is kept: 200 * 128 / 400 = 64.
  EXPECT_EQ(image->width, 128u);
  EXPECT_EQ(image->height, 64u);
  EXPECT_EQ(image->rgba[1], 0xFF);
  EXPECT_EQ(image->rgba[3], 0xFF);
}

TEST(PremultipliedBgra, Conversion) {
  // blue, green, red, alpha
  std::vector<std::uint8_t> pixels{64, 64, 64, 128, 10, 20, 30, 255, 0, 0, 0, 0, 200, 100, 255, 1};
  platform::rgba_from_premultiplied_bgra(pixels);
  // Blue and red swap places and colours are divided by alpha: 64 * 255 / 128 = 127.5 is cut to
  // 127, and 200 * 255 / 1 is held at 255.
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{127, 127, 127, 128, 30, 20, 10, 255, 0, 0, 0, 0, 255, 255, 255, 1}));
  std::vector<std::uint8_t> no_alpha{1, 2, 3, 0, 4, 5, 6, 0};
  platform::rgba_from_premultiplied_bgra(no_alpha);
  // When alpha is zero throughout, the buffer is taken to have no alpha and becomes opaque. The
  // single transparent pixel in the first buffer stayed transparent because its neighbours had
  // alpha.
  EXPECT_EQ(no_alpha, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

}  // namespace

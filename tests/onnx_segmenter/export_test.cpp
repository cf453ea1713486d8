// The full-resolution cut-out: names that never replace a file, the mask
// stretched into the alpha, and the checks before any work.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <unistd.h>

#include "image_codec/png.h"
#include "matting_fixtures.h"
#include "onnx_segmenter/export.h"
#include "support/fault_env.h"
#include "os/process.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
namespace ms = onnx_segmenter;
using matting_test::MattingHome;

// Each test cuts out source_, a 64x48 picture unless the test puts another in its place; the pixel
// indexes below rely on that size. The fixture does not make the out() folder, so that a test can
// tell whether an export got as far as creating it.
class MattingExport : public MattingHome {
 protected:
  MattingExport() { source_ = picture("portrait.jpg", {"-size", "64x48", "xc:#c08040"}); }

  fs::path out() const { return home_.outside() / "cutouts"; }
  base::Result<ms::ExportedImage> cut(const std::string& name, const std::vector<std::uint8_t>& mask) {
    auto t = tools();
    return ms::export_segmented_image(t, source_.string(), out().string(), name, mask);
  }
  // A mask PNG of one alpha value everywhere.
  static std::vector<std::uint8_t> flat_mask(std::uint32_t width, std::uint32_t height, std::uint8_t alpha) {
    auto image = image_codec::make_image(width, height, image_codec::ColorType::Rgba, 8);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = alpha;
    return *image_codec::encode_png(image, image_codec::PngCompression::Fast);
  }
  // Sorted because a directory is read in no fixed order. The iterator throws when out() does not
  // exist, so call this after something has made the folder.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(out())) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path source_;
};

TEST_F(MattingExport, NamesNeverReplaceAFile) {
  const auto mask = flat_mask(1, 1, 255);
  // The last extension gives way to ".png" and a taken name gets a number: "portrait.jpg" twice
  // gives "portrait.png" and "portrait_1.png", "archive.tar.gz" gives "archive.tar.png". A name of
  // spaces falls back to "cutout", while ".png" counts as a stem and becomes ".png.png".
  for (const char* name : {"portrait.jpg", "portrait.jpg", "archive.tar.gz", "", "   ", ".png"}) {
    auto written = cut(name, mask);
    ASSERT_TRUE(written) << name << ": " << written.error();
    EXPECT_EQ(written->width, 64u);
    EXPECT_EQ(written->height, 48u);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{".png.png", "archive.tar.png", "cutout.png", "cutout_1.png",
                                               "portrait.png", "portrait_1.png"}));
  EXPECT_EQ(cut("a/b", mask).error(), "matting:file-name-invalid");
  EXPECT_EQ(cut("a\\b", mask).error(), "matting:file-name-invalid");
  EXPECT_EQ(cut("x", {}).error(), "matting:mask-size-invalid");
  auto t = tools();
  // The explicit length of 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a".
  EXPECT_EQ(ms::export_segmented_image(t, source_.string(), std::string("a\0b", 3), "x", mask).error(),
            "Invalid path");
}

TEST_F(MattingExport, TheMaskIsStretchedIntoTheAlpha) {
  auto opaque = cut("opaque.png", flat_mask(1, 1, 255));
  ASSERT_TRUE(opaque) << opaque.error();
  const auto kept = decode(opaque->path);
  ASSERT_EQ(kept.color_type, image_codec::ColorType::Rgba);
  for (std::size_t i = 3; i < kept.pixels.size(); i += 4) ASSERT_EQ(kept.pixels[i], 255);

  auto clear = cut("clear.png", flat_mask(1, 1, 0));
  ASSERT_TRUE(clear) << clear.error();
  const auto gone = decode(clear->path);
  for (std::size_t i = 3; i < gone.pixels.size(); i += 4) ASSERT_EQ(gone.pixels[i], 0);

  // Left half clear, right half opaque, at a quarter of the size.
  auto half = image_codec::make_image(16, 12, image_codec::ColorType::Rgba, 8);
  for (std::uint32_t y = 0; y < 12; ++y) {
    for (std::uint32_t x = 8; x < 16; ++x) half.pixels[(y * 16 + x) * 4 + 3] = 255;
  }
  auto stretched = cut("half.png", *image_codec::encode_png(half, image_codec::PngCompression::Fast));
  ASSERT_TRUE(stretched) << stretched.error();
  const auto split = decode(stretched->path);
  EXPECT_EQ(split.width, 64u);
  // Columns 8 to 15 of the mask are opaque, and at four times the size the edge falls at x = 32.
  // Columns 2 and 61 come from mask columns 0 and 15, far enough from the edge that blending there
  // cannot change them.
  EXPECT_EQ(split.pixels[(20 * 64 + 2) * 4 + 3], 0);
  EXPECT_EQ(split.pixels[(20 * 64 + 61) * 4 + 3], 255);

  // A mask without alpha masks nothing.
  const fs::path jpeg = picture("mask.jpg", {"-size", "8x8", "xc:black"});
  // The mask is black, so taking its brightness for alpha would clear the picture. Staying at 255
  // shows that colour plays no part.
  auto unmasked = cut("unmasked.png", codec_test::read_bytes(jpeg));
  ASSERT_TRUE(unmasked) << unmasked.error();
  const auto copy = decode(unmasked->path);
  for (std::size_t i = 3; i < copy.pixels.size(); i += 4) ASSERT_EQ(copy.pixels[i], 255);
}

TEST_F(MattingExport, ASourceOfMoreThan80MillionPixelsIsRefused) {
  // 10000 * 8001 = 80,010,000 pixels, just past the limit. One grey byte for each keeps the buffer
  // near 80 MB, where RGBA would need four times that.
  const auto image = image_codec::make_image(10000, 8001, image_codec::ColorType::Grey, 8);
  const auto png = image_codec::encode_png(image, image_codec::PngCompression::Fast);
  ASSERT_TRUE(png);
  source_ = home_.outside() / "big.png";
  test_support::write_text(source_, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  EXPECT_EQ(cut("big.png", flat_mask(1, 1, 255)).error(), "matting:image-too-large");
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(MattingExport, ConcurrentExportsOfOneStemGetTheirOwnFiles) {
  const auto mask = flat_mask(1, 1, 255);
  std::vector<std::thread> threads;
  std::vector<std::string> paths(16);
  for (int i = 0; i < 16; ++i) {
    // Each thread writes its own slot of paths, so no lock is needed. A single failed export would
    // leave one empty string, still 16 distinct values, which is why the files are counted as
    // well.
    threads.emplace_back([&, i] {
      auto written = cut("same.png", mask);
      if (written) paths[i] = written->path;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 16u);
  EXPECT_EQ(names().size(), 16u);
}

TEST_F(MattingExport, AFailedWriteLeavesNoPartialFile) {
  test_support::FaultEnv faulty(home_.env());
  faulty.inject(test_support::FaultEnv::Op::Write, 1, test_support::FaultEnv::Fault::NoSpace);
  // The export writes through the faulty environment, but the picture is opened through the plain
  // one, so the fault meets the output. An empty folder afterwards means that the temporary file
  // is gone too.
  ms::MattingTools t{faulty, base::Runtime::global(), loader(),
                     [this](const fs::path& path) { return native_runtime::image::open_image_file(home_.env(), path); }};
  auto failed = ms::export_segmented_image(t, source_.string(), out().string(), "full.png", flat_mask(1, 1, 255));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("matting:output-write-failed:")) << failed.error();
  EXPECT_TRUE(names().empty());
}

// What a killed export left under its temporary name goes at the next export
// into that folder; a live process's stays.
TEST_F(MattingExport, AKilledExportsHiddenFileGoesAtTheNextExport) {
  os::SpawnOptions gone;
  gone.program = "true";
  auto ended = os::spawn(gone);
  ASSERT_TRUE(ended) << ended.error();
  const std::string dead = std::to_string(ended->pid());
  // Waiting reaps the child. Until then its process id would still exist as a zombie and could
  // pass for a live process.
  ASSERT_TRUE(ended->wait());
  fs::create_directories(out());
  const std::string left = "portrait.png." + dead + ".part";
  const std::string alive = "portrait.png." + std::to_string(::getppid()) + ".part";
  // A user's file that only looks alike stays.
  const std::string users = "notes.txt." + dead + ".part";
  test_support::write_text(out() / users, "mine");
  test_support::write_text(out() / left, "cut short");
  test_support::write_text(out() / alive, "being written");
  ASSERT_TRUE(cut("portrait.jpg", flat_mask(1, 1, 255)));
  // The file with the dead process's id is gone. The parent's stays because that process is still
  // running, and the notes file stays despite the dead id because its name has no ".png" before
  // the id.
  EXPECT_EQ(names(), (std::vector<std::string>{users, "portrait.png", alive}));
}

}  // namespace

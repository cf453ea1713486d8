// Batch compression and conversion run in this process on a temporary home:
// the batch checks come before any event or folder, names never collide,
// stops land where they are asked, nothing planted is followed, and the
// workers answer for the guard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/batch_workers.h"
#include "native_runtime/image/hooked_env.h"
#include "native_runtime/image/image_compression.h"
#include "native_runtime/image/image_conversion.h"
#include "native_runtime/image/image_fixtures.h"
#include "payload/json.h"
#include "support/png_builder.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace conversion = native_runtime::core::conversion;
using namespace native_runtime::image;
using namespace image_test;

// Calls the batches directly with a recording host. Hooks on the environment let a test act at a
// chosen read, create or clock call inside a running batch.
class Batches : public ::testing::Test {
 protected:
  void SetUp() override {
    conversion::CONVERSION_CANCEL = false;
    // Only the input folder is made here. `out` is left missing so that tests can tell whether a
    // refused batch created it.
    fs::create_directories(in);
  }
  void TearDown() override { conversion::CONVERSION_CANCEL = false; }

  ImageBatchHost host() {
    // The host writes into the fixture's own `events`, so batches run one after another in a test
    // add to the same list until it is cleared. An entry reads "done 1/5 a.png".
    return ImageBatchHost{env, [this](std::string_view event, std::string_view payload) -> base::Status {
                            EXPECT_EQ(event, "convert-progress");
                            const auto json = payload::Json::parse(payload);
                            events.push_back(json["status"].get<std::string>() + " " +
                                             std::to_string(json["current"].get<int>()) + "/" +
                                             std::to_string(json["total"].get<int>()) + " " +
                                             json["file_name"].get<std::string>());
                            return base::ok();
                          }};
  }

  // Names in a folder, hidden ones included, sorted.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  // A stored PNG of its own content, `n` making each one different.
  fs::path png(const std::string& name, int n = 0) {
    test_support::PngPicture p;
    p.width = 40;
    p.height = 30;
    // Level 0 stores the image data uncompressed, which leaves the optimiser something to gain.
    p.zlib_level = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x)
        p.samples.insert(p.samples.end(), {std::uint16_t((x + n) % 256), std::uint16_t(y * 3), std::uint16_t(n * 9)});
    write_bytes(in / name, test_support::build_png(p));
    return in / name;
  }

  // The order of these members counts: env, in and out are all built from home.
  test_support::TempHome home{"image-batch"};
  HookedEnv env{home.env()};
  fs::path in = home.documents() / "in";
  fs::path out = home.documents() / "out";
  std::vector<std::string> events;
};

TEST_F(Batches, BatchChecksComeBeforeAnyEventOrFolder) {
  const std::string a = png("a.png").native();
  struct Row {
    std::vector<std::string> paths;
    std::string quality;
    std::string message;
  };
  // The rows also fix the order of the checks. The 101 paths come with "Medium", itself refused in
  // the next row, yet the count is what gets reported. That next row shows too that quality names
  // are case-sensitive.
  const std::vector<Row> compression = {
      {{}, "high", "Select at least one image file"},
      {std::vector<std::string>(101, a), "Medium", "A batch can contain at most 100 image files"},
      {{a}, "Medium", "Unsupported image compression quality"},
      {{a}, "", "Unsupported image compression quality"},
  };
  for (const auto& row : compression) {
    EXPECT_EQ(compress_images(host(), row.paths, out.native(), row.quality).error(), row.message);
  }
  // Conversion checks in another order: with no files and a bad format, the format is named first.
  // The empty list is reported only once the format is good.
  EXPECT_EQ(convert_images(host(), {}, out.native(), "tiff").error(), "Unsupported target format: tiff");
  EXPECT_EQ(convert_images(host(), {a}, out.native(), "jpe").error(), "Unsupported target format: jpe");
  EXPECT_EQ(convert_images(host(), {}, out.native(), "png").error(), "Select at least one image file");
  // One over the limit. The same path repeated still counts 101 times, so duplicates are not
  // folded before the count.
  EXPECT_EQ(convert_images(host(), std::vector<std::string>(101, a), out.native(), "png").error(),
            "A batch can contain at most 100 image files");
  EXPECT_EQ(compress_images(host(), {a}, "  ", "low").error(), "Image output directory is invalid");
  // Covers all the refused calls above, since they share one event list and one output folder.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Batches, CompressionNamesFailuresAndDuplicates) {
  const fs::path a = png("a.png", 1);
  fs::create_directories(in / "other");
  // Same file name in another folder: a different picture, so it is no duplicate and has to be
  // published beside the first as a_1.png.
  const fs::path other_a = in / "other" / "a.png";
  write_bytes(other_a, test_support::build_png([] {
                test_support::PngPicture p;
                p.width = 30;
                p.height = 30;
                p.zlib_level = 0;
                p.samples.assign(30 * 30 * 3, 77);
                return p;
              }()));
  make_turned_jpeg(in / "photo.jpeg");
  fs::create_directories(out);
  // Takes the name photo.jpeg would be published under, as JPEG output ends in .jpg; the batch
  // must move on to photo_1.jpg and leave this text alone.
  test_support::write_text(out / "photo.jpg", "taken");
  // A header that reads well and image data whose check value does not.
  auto broken = test_support::build_png([] {
    test_support::PngPicture p;
    p.width = 8;
    p.height = 8;
    p.samples.assign(8 * 8 * 3, 5);
    return p;
  }());
  // The file ends with the 12-byte IEND chunk, preceded by the 4-byte CRC of IDAT. Five bytes
  // before IEND is therefore the last byte of the IDAT data, and changing it makes the stored CRC
  // wrong while the header stays intact.
  broken[broken.size() - 12 - 5] ^= 0x55;
  write_bytes(in / "broken.png", broken);

  // The second path is a.png again, spelt through "."; it must be recognised as the same file
  // although the strings differ.
  auto result = compress_images(host(),
                                {a.native(), (in / "." / "a.png").native(), other_a.native(), (in / "photo.jpeg").native(),
                                 (in / "broken.png").native()},
                                out.native(), "low");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->success_count, 3u);
  EXPECT_EQ(result->fail_count, 2u);
  // Errors keep file order. The duplicate message already names its file, while the optimiser's
  // message gets the file name put in front.
  EXPECT_EQ(result->errors, (std::vector<std::string>{"Duplicate image file: a.png",
                                                      "broken.png: PNG optimisation failed: CRC error in chunk IDAT"}));
  EXPECT_EQ(names(out), (std::vector<std::string>{"a.png", "a_1.png", "photo.jpg", "photo_1.jpg"}));
  EXPECT_EQ(test_support::read_text(out / "photo.jpg"), "taken");
  EXPECT_EQ(magick_size(out / "photo_1.jpg"), "24x40");
  EXPECT_EQ(events, (std::vector<std::string>{"converting 1/5 a.png", "done 1/5 a.png", "converting 2/5 a.png",
                                              "error 2/5 a.png", "converting 3/5 a.png", "done 3/5 a.png",
                                              "converting 4/5 photo.jpeg", "done 4/5 photo.jpeg",
                                              "converting 5/5 broken.png", "error 5/5 broken.png"}));
  // Both totals cover the three published files only; the duplicate and the broken file add
  // nothing to either.
  EXPECT_EQ(*result->original_size, fs::file_size(a) + fs::file_size(other_a) + fs::file_size(in / "photo.jpeg"));
  EXPECT_EQ(*result->compressed_size,
            fs::file_size(out / "a.png") + fs::file_size(out / "a_1.png") + fs::file_size(out / "photo_1.jpg"));
}

TEST_F(Batches, AStopDuringTheThirdOptimisationAbandonsItAndEndsTheBatch) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(png("p" + std::to_string(i) + ".png", i).native());
  int reads = 0;
  // Counts pictures only, as other files are read through the same Env. A count of 3 means p2.png
  // has been read and is the one being worked on.
  env.on_read = [&](const fs::path& path) {
    if (path.filename().string().ends_with(".png")) ++reads;
  };
  // The optimiser reads the clock while it works.
  env.on_clock = [&] {
    if (reads == 3) conversion::request_conversion_stop();
  };
  auto result = compress_images(host(), paths, out.native(), "medium");
  ASSERT_TRUE(result) << result.error();
  // The abandoned file is neither a success nor a failure: 2 and 0 out of five paths, with no
  // message.
  EXPECT_EQ(result->success_count, 2u);
  EXPECT_EQ(result->fail_count, 0u);
  EXPECT_TRUE(result->errors.empty());
  EXPECT_EQ(names(out), (std::vector<std::string>{"p0.png", "p1.png"}));
  EXPECT_EQ(*result->original_size, fs::file_size(paths[0]) + fs::file_size(paths[1]));
  // The third file has its "converting" event but no ending one, and p3.png and p4.png are never
  // announced.
  EXPECT_EQ(events, (std::vector<std::string>{"converting 1/5 p0.png", "done 1/5 p0.png", "converting 2/5 p1.png",
                                              "done 2/5 p1.png", "converting 3/5 p2.png"}));
}

TEST_F(Batches, APlantedLinkAtTheTemporaryNameIsNeitherFollowedNorRemoved) {
  const fs::path a = png("a.png", 2);
  fs::create_directories(out);
  test_support::write_text(home.outside() / "target", "keep");
  // Must match the temporary name the batch builds, from the stem, the process id and a counter
  // starting at 0; with any other name the link would not be met and no error would be reported.
  const fs::path planted = out / (".a-plovarix-compress-" + std::to_string(::getpid()) + "-0.tmp");
  fs::create_symlink(home.outside() / "target", planted);
  auto result = compress_images(host(), {a.native()}, out.native(), "high");
  ASSERT_TRUE(result);
  // Error 17 is EEXIST: the temporary is created only if the name is free. The batch itself still
  // returns a result, with the file listed as failed.
  EXPECT_EQ(result->errors, (std::vector<std::string>{"a.png: File exists (os error 17)"}));
  EXPECT_EQ(test_support::read_text(home.outside() / "target"), "keep");
  // Cleaning up after the failure must not remove an entry the batch did not create.
  EXPECT_TRUE(fs::is_symlink(planted));

  // Conversion uses a temporary name without the "compress" part, so it needs a link of its own.
  const fs::path converted = out / (".a-plovarix-" + std::to_string(::getpid()) + "-0.tmp");
  fs::create_symlink(home.outside() / "target", converted);
  auto conversion_result = convert_images(host(), {a.native()}, out.native(), "bmp");
  ASSERT_TRUE(conversion_result);
  EXPECT_EQ(conversion_result->errors, (std::vector<std::string>{"a.png: File exists (os error 17)"}));
  EXPECT_EQ(test_support::read_text(home.outside() / "target"), "keep");
}

TEST_F(Batches, ConversionTargetsNamesAndPictures) {
  make_png(in / "a.png");
  make_turned_jpeg(in / "b.jpg");
  fs::create_directories(in / "two");
  make_png(in / "two" / "a.png");
  make_animated_gif(in / "anim.gif");

  // Source and target are the same folder and format, so the plain name is the source itself; the
  // result has to go to a_1.png instead of over it.
  auto into_source = convert_images(host(), {(in / "a.png").native()}, in.native(), "PNG");
  ASSERT_TRUE(into_source) << into_source.error();
  EXPECT_TRUE(fs::exists(in / "a_1.png"));
  // Compares decoded pixels, not file bytes, because re-encoding a PNG may change the bytes
  // without changing the picture.
  EXPECT_EQ(magick_rgba(in / "a_1.png"), magick_rgba(in / "a.png"));
  EXPECT_EQ(payload::Json::parse(conversion::serialize_image_batch_result(*into_source)).size(), 4u);

  events.clear();
  // The target has spaces around it and is lower case, where the call above used upper case; both
  // are accepted, and "jpeg" gives files ending in .jpg.
  auto result = convert_images(
      host(), {(in / "a.png").native(), (in / "two" / "a.png").native(), (in / "b.jpg").native(), (in / "anim.gif").native()},
      out.native(), " jpeg ");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->success_count, 3u);
  EXPECT_EQ(result->fail_count, 1u);
  EXPECT_EQ(result->errors,
            (std::vector<std::string>{"anim.gif is animated and cannot be converted without losing frames"}));
  EXPECT_EQ(names(out), (std::vector<std::string>{"a.jpg", "a_1.jpg", "b.jpg"}));
  EXPECT_EQ(magick_size(out / "b.jpg"), "24x40");
  EXPECT_EQ(events.back(), "error 4/4 anim.gif");
  // The sizes belong to compression; a conversion leaves them empty, so check before reading them.
  EXPECT_FALSE(result->original_size);

  // The SVG carries the picture as an embedded base64 PNG, with the pixel size repeated in the
  // width, height and view box.
  auto svg = convert_images(host(), {(in / "a.png").native()}, out.native(), "svg");
  ASSERT_TRUE(svg);
  const std::string document = test_support::read_text(out / "a.svg");
  EXPECT_TRUE(document.starts_with(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"32\" viewBox=\"0 0 48 32\"><image width=\"48\" "
      "height=\"32\" href=\"data:image/png;base64,"))
      << document;
  EXPECT_TRUE(document.ends_with("\"/></svg>"));
}

// An animation would lose every frame but the first, and be reported as
// written: both batches refuse it as they refuse an animated GIF.
TEST_F(Batches, AnimatedWebpIsRefusedByBothBatches) {
  make_animated_webp(in / "anim.webp");
  auto compressed = compress_images(host(), {(in / "anim.webp").native()}, out.native(), "high");
  ASSERT_TRUE(compressed) << compressed.error();
  auto converted = convert_images(host(), {(in / "anim.webp").native()}, out.native(), "GIF");
  ASSERT_TRUE(converted) << converted.error();
  // Both batches must refuse with the very same counts and message, so one loop checks the two
  // results.
  for (const auto* result : {&*compressed, &*converted}) {
    EXPECT_EQ(result->success_count, 0u);
    EXPECT_EQ(result->fail_count, 1u);
    EXPECT_EQ(result->errors,
              (std::vector<std::string>{"anim.webp is animated and cannot be converted without losing frames"}));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"converting 1/1 anim.webp", "error 1/1 anim.webp",
                                              "converting 1/1 anim.webp", "error 1/1 anim.webp"}));
  // Listing a missing folder would throw, so this also shows that the output folder was created
  // although nothing was published.
  EXPECT_TRUE(names(out).empty());
}

// A picture of few colours keeps them exactly in a GIF; a half-transparent
// pixel is laid over white as in a JPEG, a fully transparent one stays so.
TEST_F(Batches, GifKeepsThePicturesOwnColours) {
  test_support::PngPicture p;
  p.width = 3;
  p.height = 1;
  // Colour type 6 is RGB with alpha, so the samples below are three pixels of four values: opaque,
  // half transparent and fully transparent.
  p.colour_type = 6;
  p.samples = {200, 100, 50, 255, 0, 0, 0, 128, 10, 20, 30, 0};
  write_bytes(in / "few.png", test_support::build_png(p));
  auto converted = convert_images(host(), {(in / "few.png").native()}, out.native(), "GIF");
  ASSERT_TRUE(converted) << converted.error();
  ASSERT_EQ(converted->success_count, 1u);
  const std::string rgba = run_tool("convert", {(out / "few.gif").string(), "-depth", "8", "rgba:-"});
  // Three pixels of four bytes each; the comparisons below index into this, so the length is
  // asserted first.
  ASSERT_EQ(rgba.size(), 12u);
  // (200, 100, 50) as it was; black at alpha 128 over white is 127.
  EXPECT_EQ(rgba.substr(0, 8), std::string("\xC8\x64\x32\xFF\x7F\x7F\x7F\xFF", 8));
  // Byte 11 is the alpha of the third pixel. Its colour is not compared, since it cannot be seen.
  EXPECT_EQ(static_cast<unsigned char>(rgba[11]), 0u);
}

TEST_F(Batches, ConversionStopsAfterDecodingOrAfterWriting) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(png("p" + std::to_string(i) + ".png", i).native());

  // After the third write: the file counts as failed, with an event and no message.
  int creates = 0;
  // The third file created is the one for p2.png, so the stop arrives while that picture is being
  // written.
  env.on_create = [&](const fs::path&) {
    if (++creates == 3) conversion::request_conversion_stop();
  };
  auto written = convert_images(host(), paths, out.native(), "webp");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->success_count, 2u);
  EXPECT_EQ(written->fail_count, 1u);
  EXPECT_TRUE(written->errors.empty());
  // What was written for p2.png must be gone as well: neither p2.webp nor a hidden temporary may
  // be listed.
  EXPECT_EQ(names(out), (std::vector<std::string>{"p0.webp", "p1.webp"}));
  EXPECT_EQ(events.back(), "error 3/5 p2.png");
  EXPECT_EQ(events.size(), 6u);

  // After the third decode: the file is left uncounted and without a further event.
  conversion::CONVERSION_CANCEL = false;
  env.on_create = nullptr;
  events.clear();
  int decodes = 0;
  // Only the inputs count: the path gate reads user-dirs.dirs through the same Env.
  env.on_read = [&](const fs::path& path) {
    // The extension is tested first, so the counter moves for pictures only; the stop is asked
    // once, at the third.
    if (path.extension() == ".png" && ++decodes == 3) conversion::request_conversion_stop();
  };
  // Removes the WebP files of the first part, which would otherwise appear in the list of names
  // below.
  fs::remove_all(out);
  auto decoded = convert_images(host(), paths, out.native(), "bmp");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->success_count, 2u);
  // Unlike the stop after writing, which counted one failure, this one leaves p2.png out of both
  // counts.
  EXPECT_EQ(decoded->fail_count, 0u);
  EXPECT_EQ(events.back(), "converting 3/5 p2.png");
  EXPECT_EQ(names(out), (std::vector<std::string>{"p0.bmp", "p1.bmp"}));
}

TEST_F(Batches, WorkersAnswerForTheGuard) {
  base::Runtime runtime(2, 4);
  const std::string a = png("a.png", 3).native();
  {
    // Holds the guard until the end of this block, standing in for another conversion under way.
    auto other_job = conversion::begin_conversion();
    ASSERT_TRUE(other_job);
    // The empty list here and "tiff" below would each be refused on their own account. Getting the
    // busy message instead shows that the guard is asked before the batch checks.
    EXPECT_EQ(run_image_compression_worker(runtime, host(), {}, out.native(), "high").error(),
              "Another file conversion is already in progress");
    EXPECT_EQ(run_image_conversion_worker(runtime, host(), {a}, out.native(), "tiff").error(),
              "Another file conversion is already in progress");
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(fs::exists(out));
  }
  // A stop asked while nothing runs does not reach the next batch.
  conversion::request_conversion_stop();
  auto converted = run_image_conversion_worker(runtime, host(), {a}, out.native(), "gif");
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ(converted->success_count, 1u);

  // Throws from inside the batch, at its first read, to show that the worker turns an exception
  // into an error result instead of letting it out.
  env.on_read = [](const fs::path&) { throw std::runtime_error("boom"); };
  auto failed = run_image_compression_worker(runtime, host(), {a}, out.native(), "high");
  ASSERT_FALSE(failed);
  // The text between the two checked ends identifies the task and may vary, so only the start and
  // the end are compared.
  EXPECT_TRUE(failed.error().starts_with("Image compression worker failed: task ")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(" panicked with message \"boom\"")) << failed.error();
  // A failed worker must give the guard back in full, or the next batch would be refused as busy
  // or begin already stopped.
  EXPECT_FALSE(conversion::CONVERSION_BUSY.load());
  EXPECT_FALSE(conversion::CONVERSION_CANCEL.load());
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);

  env.on_read = nullptr;
  // The same runtime and guard must serve again after the failure.
  auto next = run_image_compression_worker(runtime, host(), {a}, out.native(), "high");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->success_count, 1u);
}

}  // namespace

// Segmentation into a preview with the generated models on the real runtime.
#include <gtest/gtest.h>

#include <unistd.h>

#include "matting_fixtures.h"
#include "onnx_segmenter/models.h"
#include "image_codec/png.h"
#include "onnx_segmenter/segment.h"
#include "support/fault_env.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
namespace ms = onnx_segmenter;
using matting_test::MattingHome;

// Sends pictures through segment_image and judges the PNG preview that comes back by its size,
// alpha, provider and error text. A test installs a model, makes a picture, calls segment(), and
// decodes the file named in the result. The session cache with its hooks and the cancel registry
// are shared by the whole process, so a test that sets before_inference clears it once the call it
// was meant for is over. Tests that need a failing disk or another picture source build their own
// MattingTools instead of using segment().
class MattingSegment : public MattingHome {
 protected:
  // The id becomes part of the preview's file name, so two requests with the same id in one
  // process write to the same path.
  base::Result<ms::SegmentResult> segment(const fs::path& input, std::optional<std::uint32_t> limit = std::nullopt,
                                          bool force_cpu = false, std::uint64_t id = 7) {
    auto t = tools();
    return ms::segment_image(t, {input.string(), std::nullopt, limit, id, force_cpu});
  }
  // A solid grey PNG: one sample a pixel keeps the decoded picture small.
  fs::path solid_png(std::uint32_t width, std::uint32_t height) {
    const auto image = image_codec::make_image(width, height, image_codec::ColorType::Grey, 8);
    const fs::path path = home_.outside() / "solid.png";
    const auto png = image_codec::encode_png(image, image_codec::PngCompression::Fast);
    EXPECT_TRUE(png);
    // The view carries the length, so zero bytes inside the PNG do not cut the file short.
    if (png) test_support::write_text(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    return path;
  }
  static std::uint8_t alpha_at(const image_codec::DecodedImage& rgba, std::uint32_t x, std::uint32_t y) {
    // Pixels lie row by row with four bytes each, and alpha is the fourth. At width 1024 the point
    // (512, 10) is at (10 * 1024 + 512) * 4 + 3 = 43011. The cast comes first so that the product
    // is not computed in 32 bits.
    return rgba.pixels[(std::size_t(y) * rgba.width + x) * 4 + 3];
  }
};

TEST_F(MattingSegment, APhotoBecomesAPreviewOfTheLimit) {
  install();
  const fs::path photo = picture("photo.png", {"-size", "4000x3000", "gradient:white-black"});
  testing::internal::CaptureStdout();
  auto result = segment(photo, 1024);
  // The capture ends before the first assertion that can leave the test; otherwise a failure would
  // keep stdout captured.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->width, 1024u);
  // The longer side takes the limit and the other follows in proportion: 3000 * 1024 / 4000 = 768.
  EXPECT_EQ(result->height, 768u);
  EXPECT_EQ(result->source_width, 4000u);
  EXPECT_EQ(result->source_height, 3000u);
  EXPECT_EQ(result->model_id, "modnet");
  // "dml" is not in this platform's library: the CPU takes over.
  EXPECT_EQ(result->execution_provider, "cpu");
  EXPECT_TRUE(result->used_cpu_fallback);
  const fs::path preview = result->path;
  EXPECT_EQ(preview.parent_path(), ms::matting_preview_dir(home_.env()));
  // The process id and the request id make up the name, which keeps two processes with equal
  // request ids apart.
  EXPECT_EQ(preview.filename().string(), "preview-" + std::to_string(::getpid()) + "-7.png");
  EXPECT_TRUE(out.starts_with("[matting] preview 1024x768 with modnet (cpu) in ")) << out;
  // An independent reader sees RGBA of the stated size.
  EXPECT_EQ(codec_test::run_tool(SYSTEM_PYTHON, {"-c",
                                             "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                             "print(im.mode, im.size[0], im.size[1])",
                                             preview.string()}),
            "RGBA 1024 768\n");
  // The bright top is kept, the dark bottom cut away.
  const auto rgba = decode(preview);
  // The mask follows brightness here: row 10 is almost white, and row 757 is as close to the black
  // end of the 768 rows.
  EXPECT_GT(alpha_at(rgba, 512, 10), 200);
  EXPECT_LT(alpha_at(rgba, 512, 757), 50);
}

TEST_F(MattingSegment, ForcedCpuIsNoFallback) {
  install();
  const fs::path photo = picture("photo.png", {"-size", "300x200", "xc:white"});
  auto result = segment(photo, std::nullopt, true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->execution_provider, "cpu");
  // The flag reports a dml attempt that gave way to the CPU, not merely that the CPU was used.
  EXPECT_FALSE(result->used_cpu_fallback);
  // Without a limit in the request, a picture this small keeps its own size.
  EXPECT_EQ(result->width, 300u);
  EXPECT_EQ(result->height, 200u);
}

TEST_F(MattingSegment, TheLimitIsClampedTo512Through4096) {
  install();
  // A limit of 100 is raised to 512, and the height becomes 600 * 512 / 1000 = 307.2, which gives
  // 307.
  auto small_limit = segment(picture("wide.png", {"-size", "1000x600", "xc:white"}), 100, true);
  ASSERT_TRUE(small_limit) << small_limit.error();
  EXPECT_EQ(small_limit->width, 512u);
  EXPECT_EQ(small_limit->height, 307u);
  // A limit of 10000 is lowered to 4096, which a picture 5000 wide still exceeds.
  auto large_limit = segment(picture("long.png", {"-size", "5000x40", "xc:white"}), 10000, true, 8);
  ASSERT_TRUE(large_limit) << large_limit.error();
  EXPECT_EQ(large_limit->width, 4096u);
  // In proportion the width would be 3 * 512 / 4000 = 0.384, so a side is held at one pixel at
  // least.
  EXPECT_EQ(ms::matting_preview_size(3, 4000, 512), (std::pair<std::uint32_t, std::uint32_t>{1, 512}));
  // A picture below the limit is not enlarged.
  EXPECT_EQ(ms::matting_preview_size(300, 200, 4096), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
}

TEST_F(MattingSegment, RefusalsBeforeAnyWork) {
  // No model is installed and the picture does not exist, so this answer shows that the id is
  // checked before either.
  EXPECT_EQ(segment("x.png", std::nullopt, false, 0).error(), "matting:request-invalid");
  // The picture is still missing, so the check for the model comes before the file is read.
  EXPECT_EQ(segment(home_.outside() / "x.png").error(), "matting:model-not-installed");
  install();
  test_support::TempDir empty("no-runtime");
  // The loader is pointed at an empty folder, so the model is there but the library is not.
  platform::onnx_runtime::OnnxRuntimeLoader missing(home_.env(), {empty.path(), {}});
  onnx_segmenter::MattingTools t{home_.env(), base::Runtime::global(), missing, tools().open_image};
  EXPECT_EQ(ms::segment_image(t, {"x.png", std::nullopt, std::nullopt, 3, false}).error(),
            "matting:onnxruntime-dll-missing");
}

TEST_F(MattingSegment, APictureOfMoreThan120MillionPixelsIsRefused) {
  install();
  // 12000 * 10001 is 120,012,000 pixels, one row of 12,000 over the limit.
  EXPECT_EQ(segment(solid_png(12000, 10001), std::nullopt, true).error(), "matting:image-too-large");
}

TEST_F(MattingSegment, APictureOf120MillionPixelsPassesTheCheck) {
  install();
  // The picture as the decoder gives it, with a cancel on its way: the size
  // check comes first, so the cancel is the answer only once it passed.
  ms::MattingTools t{home_.env(), base::Runtime::global(), loader(), [](const fs::path&) {
                       // The cancel is sent from inside the opener because the request has begun
                       // by then; a cancel sent earlier would be forgotten at the begin.
                       ms::cancel_matting_segmentation(11);
                       return base::Result<image_codec::DecodedImage>(
                           image_codec::make_image(12000, 10000, image_codec::ColorType::Grey, 8));
                     }};
  EXPECT_EQ(ms::segment_image(t, {"solid.png", std::nullopt, std::nullopt, 11, true}).error(), "matting:cancelled");
  t.open_image = [](const fs::path&) {
    ms::cancel_matting_segmentation(11);
    // One row more with the same cancel pending: the size error wins, which fixes the order of the
    // two checks.
    return base::Result<image_codec::DecodedImage>(image_codec::make_image(12000, 10001, image_codec::ColorType::Grey, 8));
  };
  EXPECT_EQ(ms::segment_image(t, {"solid.png", std::nullopt, std::nullopt, 11, true}).error(), "matting:image-too-large");
}

TEST_F(MattingSegment, ACancelAfterThePreviewWriteDeletesThePreview) {
  install();
  const fs::path photo = picture("photo.png", {"-size", "64x64", "xc:white"});
  test_support::FaultEnv env(home_.env());
  // The cancel arrives as the preview file is closed, its bytes all written.
  env.on_call = [](test_support::FaultEnv::Op op, const std::string& line) {
    // The name is matched so that closing some other file does not send the cancel too early.
    if (op == test_support::FaultEnv::Op::Close && line.find("preview-") != std::string::npos) {
      ms::cancel_matting_segmentation(12);
    }
  };
  ms::MattingTools t{env, base::Runtime::global(), loader(), tools().open_image};
  auto result = ms::segment_image(t, {photo.string(), std::nullopt, std::nullopt, 12, true});
  EXPECT_EQ(result.error(), "matting:cancelled");
  // The one close shows that the preview was written through this environment, so the cancel came
  // after the write and not before it.
  EXPECT_EQ(env.calls(test_support::FaultEnv::Op::Close), 1);
  EXPECT_EQ(test_support::folder_names(ms::matting_preview_dir(home_.env())), std::vector<std::string>{});
}

TEST_F(MattingSegment, APreviewWriteFailingPartWayLeavesNoPreview) {
  install();
  const fs::path photo = picture("photo.png", {"-size", "300x200", "xc:white"});
  test_support::FaultEnv env(home_.env());
  // Each write takes the first fault due: half of the bytes, then no space.
  env.inject(test_support::FaultEnv::Op::Write, 1, test_support::FaultEnv::Fault::ShortWrite);
  env.inject(test_support::FaultEnv::Op::Write, 1, test_support::FaultEnv::Fault::NoSpace);
  ms::MattingTools t{env, base::Runtime::global(), loader(), tools().open_image};
  auto result = ms::segment_image(t, {photo.string(), std::nullopt, std::nullopt, 13, true});
  EXPECT_EQ(result.error(), "matting:preview-write-failed:No space left on device (os error 28)");
  // The second write is the attempt at the remaining bytes, and its failure ends the writing
  // without a third try.
  EXPECT_EQ(env.calls(test_support::FaultEnv::Op::Write), 2);
  EXPECT_EQ(test_support::folder_names(ms::matting_preview_dir(home_.env())), std::vector<std::string>{});
  // The next request writes its preview whole.
  EXPECT_TRUE(segment(photo, std::nullopt, true, 13));
}

TEST_F(MattingSegment, AFlatBackdropIsKeyedOutByItsBorderColour) {
  install("matting-blank.onnx");
  // The grey disc has its centre at (200, 170) and a radius of 70, and the rectangle spans (90,
  // 260) to (310, 460). Neither touches the edge, so the border is white all round.
  const fs::path portrait = picture("portrait.png", {"-size", "400x500", "xc:white", "-fill", "#808080", "-draw",
                                                     "circle 200,170 200,100", "-draw", "rectangle 90,260 310,460"});
  auto result = segment(portrait, std::nullopt, true);
  ASSERT_TRUE(result) << result.error();
  const auto rgba = decode(result->path);
  EXPECT_EQ(alpha_at(rgba, 5, 5), 0);
  EXPECT_EQ(alpha_at(rgba, 395, 100), 0);
  // This model's own mask is close to empty, as the next test shows, so full alpha inside the
  // figure must come from the border colour.
  EXPECT_EQ(alpha_at(rgba, 200, 170), 255);
  EXPECT_EQ(alpha_at(rgba, 200, 400), 255);
}

TEST_F(MattingSegment, ABusyPictureKeepsTheModelsMask) {
  install("matting-blank.onnx");
  // The fixed seed gives the same plasma on each run, and its border has no single colour to key
  // on.
  const fs::path busy = picture("busy.png", {"-seed", "4", "-size", "300x300", "plasma:red-blue"});
  auto result = segment(busy, std::nullopt, true);
  ASSERT_TRUE(result) << result.error();
  const auto rgba = decode(result->path);
  // Steps of 37 over 300 pixels visit 0 to 296, nine positions a side and 81 points in all.
  for (std::uint32_t y = 0; y < rgba.height; y += 37) {
    for (std::uint32_t x = 0; x < rgba.width; x += 37) EXPECT_LT(alpha_at(rgba, x, y), 32) << x << "," << y;
  }
}

TEST_F(MattingSegment, ATransparentAreaOfTheSourceStaysTransparent) {
  install();
  // The alpha channel is set to 0 for columns below 100 and to full for the rest, while the colour
  // stays white throughout.
  const fs::path source = picture("cut.png", {"-size", "200x200", "xc:white", "-alpha", "set", "-channel", "A",
                                              "-fx", "i<100?0:1", "+channel"});
  auto result = segment(source, std::nullopt, true);
  ASSERT_TRUE(result) << result.error();
  const auto rgba = decode(result->path);
  // The model keeps white, as the right half shows, so the zero here comes from the source's own
  // alpha.
  EXPECT_EQ(alpha_at(rgba, 20, 100), 0);
  EXPECT_GT(alpha_at(rgba, 180, 100), 200);
}

TEST_F(MattingSegment, APooledMaskGivesTheSamePreview) {
  const fs::path photo = picture("photo.png", {"-size", "640x480", "radial-gradient:white-black"});
  install();
  auto full = segment(photo, std::nullopt, true, 1);
  ASSERT_TRUE(full) << full.error();
  const auto full_rgba = decode(full->path);
  // Another model is installed for the same picture; the first preview has already been decoded
  // into memory.
  install("matting-pooled.onnx");
  auto pooled = segment(photo, std::nullopt, true, 2);
  ASSERT_TRUE(pooled) << pooled.error();
  const auto pooled_rgba = decode(pooled->path);
  ASSERT_EQ(full_rgba.pixels.size(), pooled_rgba.pixels.size());
  int worst = 0;
  // The border rows carry the resampler's edge; compare the inside.
  for (std::uint32_t y = 4; y + 4 < full_rgba.height; ++y) {
    for (std::uint32_t x = 4; x + 4 < full_rgba.width; ++x) {
      // The difference is taken as signed, so 10 against 12 counts as 2.
      worst = std::max(worst, std::abs(int(alpha_at(full_rgba, x, y)) - int(alpha_at(pooled_rgba, x, y))));
    }
  }
  EXPECT_LE(worst, 2);
}

TEST_F(MattingSegment, AnUnsupportedOutputFailsBothProviders) {
  install("matting-5d.onnx");
  const fs::path photo = picture("photo.png", {"-size", "64x64", "xc:white"});
  auto first = segment(photo);
  ASSERT_FALSE(first);
  // Without forcing, both providers are tried and both reasons are reported. The text between the
  // two ends comes from the library, so just the start and the end are compared.
  EXPECT_TRUE(first.error().starts_with("matting:backends-failed:gpu=[matting:dml-init-failed:")) << first.error();
  EXPECT_TRUE(first.error().ends_with("];cpu=[matting:mask-shape-unsupported]")) << first.error();
  // With the CPU forced there is one attempt, so the error carries its reason alone.
  EXPECT_EQ(segment(photo, std::nullopt, true).error(), "matting:cpu-failed:matting:mask-shape-unsupported");
}

TEST_F(MattingSegment, ModelsWithoutAUsableOutput) {
  const fs::path photo = picture("photo.png", {"-size", "64x64", "xc:white"});
  install("matting-no-output.onnx");
  auto none = segment(photo, std::nullopt, true);
  ASSERT_FALSE(none);
  // The library may refuse such a graph when the session is built.
  EXPECT_TRUE(none.error() == "matting:cpu-failed:matting:model-io-unknown" ||
              none.error().starts_with("matting:cpu-failed:matting:cpu-init-failed:"))
      << none.error();
  install("matting-int64.onnx");
  auto integers = segment(photo, std::nullopt, true);
  ASSERT_FALSE(integers);
  // The session builds and runs, and the failure comes when the integer output is read as a mask.
  EXPECT_TRUE(integers.error().starts_with("matting:cpu-failed:matting:mask-read-failed:")) << integers.error();
}

TEST_F(MattingSegment, ACancelDuringTheInferenceLeavesNoPreview) {
  install();
  const fs::path photo = picture("photo.png", {"-size", "64x64", "xc:white"});
  auto& cache = ms::matting_session_cache();
  // The hook runs once the request has begun, so the cancel is not wiped by the begin. Its id must
  // match the one given to segment().
  cache.hooks.before_inference = [](std::string_view) { ms::cancel_matting_segmentation(9); };
  auto cancelled = segment(photo, std::nullopt, true, 9);
  // The cache outlives the test, and a hook left in place would go on cancelling id 9.
  cache.hooks.before_inference = nullptr;
  EXPECT_EQ(cancelled.error(), "matting:cancelled");
  EXPECT_FALSE(fs::exists(ms::matting_preview_dir(home_.env()) / ("preview-" + std::to_string(::getpid()) + "-9.png")));
  // The next request of the id runs.
  EXPECT_TRUE(segment(photo, std::nullopt, true, 9));
}

TEST_F(MattingSegment, AThrowingAttemptLeavesTheCacheUsable) {
  install();
  const fs::path photo = picture("photo.png", {"-size", "64x64", "xc:white"});
  auto& cache = ms::matting_session_cache();
  cache.hooks.before_inference = [](std::string_view) { throw std::runtime_error("hook"); };
  // The exception does not reach the caller; it is turned into an error text like other failures
  // of the attempt.
  EXPECT_EQ(segment(photo, std::nullopt, true).error(), "matting:cpu-failed:matting:cpu-panicked");
  cache.hooks.before_inference = nullptr;
  // A lock or a half-used session left by the exception would make this second request fail or
  // hang.
  EXPECT_TRUE(segment(photo, std::nullopt, true));
}

TEST_F(MattingSegment, ADmlSessionThatBuildsIsUsed) {
  install();
  const fs::path photo = picture("photo.png", {"-size", "64x64", "xc:white"});
  auto& cache = ms::matting_session_cache();
  // The dml attempt gets a session that runs on the CPU, so the path can be followed without the
  // provider. The result still names the attempt, which is "dml".
  cache.hooks.dml_builds_cpu_session = true;
  auto result = segment(photo);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->execution_provider, "dml");
  EXPECT_FALSE(result->used_cpu_fallback);
  // A failing dml attempt sets the fallback for the rest of the process.
  cache.hooks.before_inference = [](std::string_view provider) {
    // Throwing for dml alone lets the CPU attempt of the same request succeed.
    if (provider == "dml") throw std::runtime_error("no device");
  };
  auto fallen = segment(photo);
  cache.hooks.before_inference = nullptr;
  ASSERT_TRUE(fallen) << fallen.error();
  EXPECT_EQ(fallen->execution_provider, "cpu");
  EXPECT_TRUE(fallen->used_cpu_fallback);
  // The hook is cleared and dml could work again, so the cpu answer shows that the earlier failure
  // is remembered.
  auto later = segment(photo);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->execution_provider, "cpu");
  EXPECT_TRUE(later->used_cpu_fallback);
}

}  // namespace

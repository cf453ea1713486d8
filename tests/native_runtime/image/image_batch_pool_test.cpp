// Batches worked on by a pool of threads answer exactly as one by one:
// results, messages, events in file order, output names and bytes; a stop
// ends them without leaving anything behind; and the pool itself hands
// results over in order while its pixel budget keeps large pictures apart.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "image_codec/jpeg.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/batch_pool.h"
#include "native_runtime/image/image_compression.h"
#include "native_runtime/image/image_conversion.h"
#include "native_runtime/image/image_fixtures.h"
#include "os/digest.h"
#include "payload/json.h"
#include "support/file_text.h"
#include "support/png_builder.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace conversion = native_runtime::core::conversion;
using namespace native_runtime::image;
using namespace image_test;

// What one batch leaves behind, in forms that compare with ==, so a pooled run can be held against
// a single-thread run field by field.
struct BatchRun {
  std::string result;
  std::vector<std::string> events;
  // Each name maps to the SHA-256 of its bytes; equal maps mean the same names with the same
  // content.
  std::map<std::string, std::string> outputs;  // every name in the folder, hidden ones included
};

class PooledBatches : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stop flag is shared by the whole process, so a stop asked in one test would otherwise
    // reach the next.
    conversion::CONVERSION_CANCEL = false;
    fs::create_directories(in / "other");
    // The number changes the pixels, so results swapped between files show up in the digests.
    for (int i = 0; i < 6; ++i) png("p" + std::to_string(i) + ".png", i);
    png("other/p1.png", 9);  // the same stem as p1.png
    make_turned_jpeg(in / "photo.jpeg");
    write_bytes(in / "grad.jpg", *image_codec::encode_jpeg(gradient(300, 170), 95));
    make_bmp(in / "logo.bmp");
    test_support::write_text(in / "broken.png", "not a picture at all");
    // The order matters to the expectations: p0.png comes back sixth under another spelling of its
    // path, other/p1.png follows the p1.png whose stem it shares, and broken.png fails in the
    // middle of files that work.
    paths = {(in / "p0.png").native(), (in / "photo.jpeg").native(), (in / "p1.png").native(),
             (in / "other/p1.png").native(), (in / "broken.png").native(), (in / "." / "p0.png").native(),
             (in / "grad.jpg").native(), (in / "logo.bmp").native(), (in / "p2.png").native(),
             (in / "p3.png").native(), (in / "p4.png").native(), (in / "p5.png").native()};
  }
  void TearDown() override { conversion::CONVERSION_CANCEL = false; }

  static image_codec::DecodedImage gradient(std::uint32_t w, std::uint32_t h) {
    auto image = image_codec::make_image(w, h, image_codec::ColorType::Rgb, 8);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i * 37) % 251);
    return image;
  }

  void png(const std::string& name, int n) {
    test_support::PngPicture p;
    p.width = 64;
    p.height = 48;
    p.zlib_level = 0;
    // Samples must fit 8 bits: x * n can reach 63 * 9 = 567 and is wrapped, while y * 5 ends at
    // 235 and n * 20 at 180.
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x)
        p.samples.insert(p.samples.end(), {std::uint16_t((x * n) % 256), std::uint16_t(y * 5), std::uint16_t(n * 20)});
    write_bytes(in / name, test_support::build_png(p));
  }

  // One batch into a fresh folder, with `workers` threads; `stop_after`
  // requests a stop from the event that ends that file.
  BatchRun run(bool compress, std::string_view setting, std::size_t workers, const std::string& folder,
          std::size_t stop_after = 0) {
    BatchRun out;
    // The callback appends to a plain vector without a lock, so it relies on events being sent by
    // one thread at a time, whatever the number of workers.
    ImageBatchHost host{home.env(),
                        [&](std::string_view, std::string_view payload) -> base::Status {
                          const auto json = payload::Json::parse(payload);
                          const std::string status = json["status"].get<std::string>();
                          const auto current = json["current"].get<std::size_t>();
                          out.events.push_back(status + " " + std::to_string(current) + " " +
                                               json["file_name"].get<std::string>());
                          // Files count from 1, so 0 means no stop. The "converting" event is
                          // passed over: the stop comes once the file has ended, as done or as
                          // error.
                          if (stop_after && current == stop_after && status != "converting") {
                            conversion::request_conversion_stop();
                          }
                          return base::ok();
                        },
                        workers};
    const fs::path dir = home.documents() / folder;
    auto result = compress ? compress_images(host, paths, dir.native(), setting)
                           : convert_images(host, paths, dir.native(), setting);
    // An ASSERT macro returns void and cannot be used in a function that returns a BatchRun, hence
    // the check followed by an early return.
    EXPECT_TRUE(result) << (result ? "" : result.error());
    if (!result) return out;
    payload::Json j = {{"success", result->success_count}, {"fail", result->fail_count}, {"errors", result->errors}};
    // The sizes are optional; leaving an absent one out of the JSON makes present against absent a
    // difference too.
    if (result->original_size) j["original"] = *result->original_size;
    if (result->compressed_size) j["compressed"] = *result->compressed_size;
    out.result = j.dump();
    // The iterator gives names in no fixed order and does not skip hidden ones; the map sorts
    // them, and a forgotten temporary would appear here.
    for (const auto& e : fs::directory_iterator(dir)) {
      out.outputs[e.path().filename().string()] = *os::sha256_hex(test_support::read_text(e.path()));
    }
    return out;
  }

  // Must stay above `in`, which is built from it: members are initialised in the order they are
  // declared.
  test_support::TempHome home{"image-pool"};
  fs::path in = home.documents() / "in";
  std::vector<std::string> paths;
};

TEST_F(PooledBatches, CompressionAnswersAsOneByOne) {
  for (const char* level : {"low", "high"}) {
    // Each run gets a folder of its own, since names already taken there would push the second run
    // to suffixed ones.
    const BatchRun alone = run(true, level, 1, std::string("alone-") + level);
    const BatchRun pooled = run(true, level, 4, std::string("pooled-") + level);
    EXPECT_EQ(pooled.result, alone.result);
    EXPECT_EQ(pooled.events, alone.events);
    EXPECT_EQ(pooled.outputs, alone.outputs);
    // Every path, the duplicate and the broken one included, gives a "converting" event and an
    // ending one: 12 paths, 24 events.
    EXPECT_EQ(alone.events.size(), 2 * paths.size());
    EXPECT_TRUE(alone.outputs.contains("p1_1.png")) << "both p1 stems published";
  }
}

TEST_F(PooledBatches, ConversionAnswersAsOneByOne) {
  for (const char* target : {"JPEG", "PNG", "SVG"}) {
    const BatchRun alone = run(false, target, 1, std::string("alone-") + target);
    const BatchRun pooled = run(false, target, 8, std::string("pooled-") + target);
    EXPECT_EQ(pooled.result, alone.result);
    EXPECT_EQ(pooled.events, alone.events);
    EXPECT_EQ(pooled.outputs, alone.outputs);
  }
}

TEST_F(PooledBatches, AStopEndsThePoolWithNothingLeftBehind) {
  // Other threads may already be working on later files when the third one ends. Their work must
  // show neither as an event nor as an output.
  const BatchRun compressed = run(true, "medium", 4, "stopped-compress", 3);
  EXPECT_EQ(compressed.events, (std::vector<std::string>{"converting 1 p0.png", "done 1 p0.png",
                                                         "converting 2 photo.jpeg", "done 2 photo.jpeg",
                                                         "converting 3 p1.png", "done 3 p1.png"}));
  EXPECT_EQ(compressed.outputs.size(), 3u);  // published only, no hidden temporary
  for (const auto& [name, digest] : compressed.outputs) EXPECT_FALSE(name.starts_with(".")) << name;

  // The first run left the flag set, and these direct calls need it cleared by hand before the
  // next batch.
  conversion::CONVERSION_CANCEL = false;
  const BatchRun converted = run(false, "WEBP", 8, "stopped-convert", 2);
  EXPECT_EQ(converted.events.size(), 4u);
  EXPECT_EQ(converted.outputs.size(), 2u);
  for (const auto& [name, digest] : converted.outputs) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST(BatchPool, ResultsComeInOrderAndTheBudgetKeepsLargePicturesApart) {
  PixelBudget budget(10);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  OrderedWork<std::size_t> work(
      24, 6,
      [&](std::size_t i) {
        // Every third file is larger than the whole budget and must run alone.
        auto lease = budget.acquire(i, i % 3 == 0 ? 50 : 4);
        // The lease is declared before the count goes up and released after it goes down, so
        // `running` never exceeds the number of leases held.
        const int now = ++running;
        // Keeps the highest count seen. A failed exchange reloads `seen`, so the loop ends as soon
        // as another thread has stored a value at least as high.
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (i % 3 == 0) EXPECT_EQ(now, 1) << i;
        // Gives other threads a chance to run while this one is counted, which makes an overlap
        // easier to catch.
        std::this_thread::yield();
        --running;
        return i * i;
      },
      [&] { budget.stop(); });
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(work.take(i), i * i);
  EXPECT_LE(most.load(), 2);  // 4 + 4 fit in 10, a third does not
}

TEST(BatchPool, AnExceptionComesOutOfItsOwnTake) {
  // Item 2 throws on a pool thread, and the exception has to wait for take(2) without disturbing
  // items 0 and 1.
  OrderedWork<int> work(5, 3, [](std::size_t i) -> int {
    if (i == 2) throw std::runtime_error("boom");
    return static_cast<int>(i);
  });
  EXPECT_EQ(work.take(0), 0);
  EXPECT_EQ(work.take(1), 1);
  // Items 3 and 4 are never taken, so the pool is also destroyed here with results still
  // outstanding.
  EXPECT_THROW(work.take(2), std::runtime_error);
}

}  // namespace

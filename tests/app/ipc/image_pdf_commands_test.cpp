// The image-to-PDF frame reads share one permit: reads sent together queue
// on it and all succeed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "harness.h"
#include "native_runtime/image/pdf_pages/image_pdf.h"
#include "support/png_builder.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using ipc_test::Harness;
using ipc_test::json_of;
using payload::Json;

TEST(ImagePdfCommands, FrameReadsSentTogetherBothSucceed) {
  const test_support::TempDir folder("image-pdf");
  const fs::path& dir = folder.path();
  test_support::PngPicture picture;
  picture.width = 1200;
  picture.height = 900;
  // Three samples a pixel, 1200 * 900 * 3 = 3,240,000 in all, with the product taken in size_t.
  picture.samples.assign(std::size_t{1200} * 900 * 3, 77);
  const auto png = test_support::build_png(picture);
  std::ofstream(dir / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  // The digest is taken over the encoded PNG, the same bytes just written to a.png, not over the
  // picture's samples.
  const Json args = {{"path", (dir / "a.png").string()},
                     {"digest", native_runtime::image::sha256_hex(png)},
                     {"index", 0},
                     {"maxWidth", 300},
                     {"maxHeight", 300}};
  Harness h;
  std::vector<Harness::Pending> pending;
  // start() returns without waiting for the answer, so the three reads can be open together;
  // call() would finish each before sending the next.
  for (int i = 0; i < 3; ++i) pending.push_back(h.start("main", "read_image_pdf_page", args));
  for (auto& p : pending) {
    const auto response = p.answer.get();
    EXPECT_TRUE(std::holds_alternative<shell::BytesAnswer>(response)) << json_of(response);
  }
  // The folder goes only after the loop has collected every answer, as the reads need a.png in
  // place.
  fs::remove_all(dir);
}

}  // namespace

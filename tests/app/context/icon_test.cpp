/*
 * Loads window icons from files and from the built-in resource, and checks pixels, the logged
 * warning and that both sources agree. A failed load gives an empty result, not an exception.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/context/icon.h"
#include "support/temp_home.h"

namespace {

const std::filesystem::path kIcon = std::filesystem::path(PLOVARIX_SOURCE_DIR) / "resources/icons/plovarix-desktop.png";

TEST(WindowIcon, TheShippedIconDecodesToRgba) {
  const auto icon = app::context::load_default_window_icon(kIcon);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->height, 64u);
  ASSERT_EQ(icon->rgba.size(), 64u * 64u * 4u);
  EXPECT_EQ(icon->rgba[3], 0) << "the rounded corner is transparent";
  // Pixels are stored row by row with four bytes each, alpha last. Row 32 starts at 32 * 64 * 4 =
  // 8192, so the alpha of column 8 is at 8192 + 32 + 3 = 8227.
  const std::size_t centre_row = 32u * 64u * 4u;
  EXPECT_EQ(icon->rgba[centre_row + 8 * 4 + 3], 255) << "the face is opaque";
}

TEST(WindowIcon, FailureLogsTheWarningAndLeavesNoIcon) {
  const test_support::TempDir dir("icon");
  const std::filesystem::path broken = dir.path() / "broken.png";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // load.
  std::ofstream(broken) << "not a png";

  for (const auto& file : {broken, dir.path() / "missing.png"}) {
    testing::internal::CaptureStderr();
    const auto icon = app::context::load_default_window_icon(file);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(icon.has_value());
    EXPECT_NE(err.find("failed to load the default window icon from the application icon resource: "),
              std::string::npos)
        << err;
  }
}

TEST(WindowIcon, TheIconResourceIsTheShippedIcon) {
  const auto built_in = app::context::load_default_window_icon();
  const auto shipped = app::context::load_default_window_icon(kIcon);
  ASSERT_TRUE(built_in.has_value());
  ASSERT_TRUE(shipped.has_value());
  EXPECT_EQ(built_in->width, shipped->width);
  EXPECT_EQ(built_in->height, shipped->height);
  EXPECT_EQ(built_in->rgba, shipped->rgba);
}

}  // namespace

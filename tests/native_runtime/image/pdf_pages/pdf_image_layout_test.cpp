// Grouping, layout and positions of the PDF-to-image outputs, and the
// painting of one output.
#include "native_runtime/image/pdf_pages/pdf_image_layout.h"

#include <gtest/gtest.h>

#include "native_runtime/image/image_fixtures.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace image = native_runtime::image;
using image::ExportMode;

// Checks the path from selected pages to one painted picture: grouping, the size of each output,
// the position of each page and the final pixels. Most tests need just page sizes, so they use
// made-up pages without files; the compose tests write real PNG files and read back pixels. This
// constant is the usual pixel budget, and tests of the memory limit pass a smaller budget or
// larger pages.
constexpr std::uint64_t kBudget = 60'000'000;

// The paths stay empty because grouping and layout work from the sizes alone. Page numbers start
// at 1.
std::vector<image::ExportPage> pages_of(std::size_t count, std::uint32_t width, std::uint32_t height) {
  std::vector<image::ExportPage> pages;
  for (std::size_t i = 0; i < count; ++i) pages.push_back({"", static_cast<std::uint32_t>(i + 1), width, height});
  return pages;
}

std::vector<std::size_t> group_sizes(const std::vector<image::ExportGroup>& groups) {
  std::vector<std::size_t> sizes;
  for (const auto& group : groups) sizes.push_back(group.size());
  return sizes;
}

// Turns positions into pairs so that a whole layout can be compared in one check.
std::vector<std::pair<std::uint32_t, std::uint32_t>> positions_of(const image::PageLayout& layout, ExportMode mode) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& p : image::export_page_positions(layout, mode)) out.emplace_back(p.x, p.y);
  return out;
}

TEST(PdfImageLayout, GridOfFourAndOfNine) {
  auto four = image::layout_grid(pages_of(4, 1000, 1400), kBudget);
  ASSERT_TRUE(four) << four.error();
  // Two columns and one gap of 24 give 2 * 1000 + 24 = 2024, and two rows give 2 * 1400 + 24 =
  // 2824. The second column therefore starts at 1000 + 24 = 1024.
  EXPECT_EQ(four->width, 2024u);
  EXPECT_EQ(four->height, 2824u);
  EXPECT_EQ(positions_of(*four, ExportMode::Grid),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1024, 0}, {0, 1424}, {1024, 1424}}));
  auto nine = image::layout_grid(pages_of(9, 1000, 1400), kBudget);
  ASSERT_TRUE(nine) << nine.error();
  // Nine pages make three columns with two gaps: 3 * 1000 + 2 * 24 = 3048, and 3 * 1400 + 48 =
  // 4248 down.
  EXPECT_EQ(nine->width, 3048u);
  EXPECT_EQ(nine->height, 4248u);
  EXPECT_EQ(image::layout_grid(pages_of(5, 10, 10), kBudget).error(), "pdf-to-image:invalid-grid-count");
}

TEST(PdfImageLayout, ASmallerGridPageIsCentredInItsCell) {
  auto pages = pages_of(4, 1000, 1400);
  pages[3].width = 600;
  pages[3].height = 800;
  auto layout = image::layout_grid(pages, kBudget);
  ASSERT_TRUE(layout);
  // The cell keeps the largest page size, 1000 by 1400. The small page moves in by (1000 - 600) /
  // 2 = 200 and (1400 - 800) / 2 = 300 from the cell's corner at 1024, 1424.
  EXPECT_EQ(positions_of(*layout, ExportMode::Grid)[3], (std::pair<std::uint32_t, std::uint32_t>{1024 + 200, 1424 + 300}));
}

TEST(PdfImageLayout, VerticalPagesAreCentredAcross) {
  image::ExportGroup pages{{"", 1, 1000, 10}, {"", 2, 999, 10}, {"", 3, 998, 10}};
  auto layout = image::layout_vertical(pages, kBudget);
  ASSERT_TRUE(layout);
  // The spare width is halved and rounded down: 999 in 1000 leaves 1 and shifts by 0, 998 leaves 2
  // and shifts by 1. Long pages follow each other without a gap.
  EXPECT_EQ(positions_of(*layout, ExportMode::Long),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {0, 10}, {1, 20}}));
  auto horizontal = image::layout_horizontal({{"", 1, 10, 100}, {"", 2, 10, 50}}, kBudget);
  ASSERT_TRUE(horizontal);
  // The same rule turned round: pages touch along x, and the lower one moves down by (100 - 50) /
  // 2 = 25.
  EXPECT_EQ(positions_of(*horizontal, ExportMode::Horizontal),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {10, 25}}));
}

TEST(PdfImageLayout, LimitsOfTheLayouts) {
  EXPECT_EQ(image::layout_vertical({}, kBudget).error(), "pdf-to-image:invalid-selection");
  // Two pages of 16384 add up to a side of 32768, which is already refused although the area is
  // far below the budget.
  EXPECT_EQ(image::layout_vertical(pages_of(2, 100, 16384), kBudget).error(), "pdf-to-image:output-too-large");
  // The budget counts pixels and may be met exactly: 2000 * 2001 = 4,002,000 is over 4,000,000,
  // while 2000 * 2000 below just fits.
  EXPECT_EQ(image::layout_vertical(pages_of(1, 2000, 2001), 4'000'000).error(),
            "pdf-to-image:output-too-large-for-memory");
  EXPECT_TRUE(image::layout_vertical(pages_of(1, 2000, 2000), 4'000'000));
  // The sum of the widths, 36000, breaks the side limit. The next case is 32000 wide, which passes
  // that limit, but 32000 * 2500 = 80,000,000 pixels exceed the budget, so the code differs.
  EXPECT_EQ(image::layout_horizontal(pages_of(3, 12000, 1000), kBudget).error(), "pdf-to-image:output-too-large");
  EXPECT_EQ(image::layout_horizontal(pages_of(2, 16000, 2500), kBudget).error(),
            "pdf-to-image:output-too-large-for-memory");
  // The grid reports an oversized side as a memory limit.
  EXPECT_EQ(image::layout_grid(pages_of(4, 16384, 100), 1'000'000'000).error(),
            "pdf-to-image:output-too-large-for-memory");
}

TEST(PdfImageLayout, Grouping) {
  const auto twelve = image::plan_export_groups(pages_of(12, 100, 100), ExportMode::Long, 5, kBudget);
  ASSERT_TRUE(twelve);
  EXPECT_EQ(group_sizes(*twelve), (std::vector<std::size_t>{5, 5, 2}));
  // Two of these pages would be 32768 high, over the side limit, so each page gets its own group
  // well before the five allowed.
  const auto tall = image::plan_export_groups(pages_of(3, 100, 16384), ExportMode::Long, 5, kBudget);
  ASSERT_TRUE(tall);
  EXPECT_EQ(group_sizes(*tall), (std::vector<std::size_t>{1, 1, 1}));
  // Two pages give a width of 24000 and fit; a third would make 36000, so it starts a new group.
  const auto wide = image::plan_export_groups(pages_of(3, 12000, 1000), ExportMode::Horizontal, 5, kBudget);
  ASSERT_TRUE(wide);
  EXPECT_EQ(group_sizes(*wide), (std::vector<std::size_t>{2, 1}));
  auto selection = pages_of(3, 10, 10);
  // The selection now runs 3, 2, 1. Groups must keep the order of the selection and not sort by
  // page number.
  std::swap(selection[0], selection[2]);
  const auto separate = image::plan_export_groups(selection, ExportMode::Pages, 5, kBudget);
  ASSERT_TRUE(separate);
  ASSERT_EQ(group_sizes(*separate), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ((*separate)[0][0].number, 3u);
  EXPECT_EQ(image::plan_export_groups(pages_of(6, 10, 10), ExportMode::Grid, 5, kBudget).error(),
            "pdf-to-image:invalid-grid-count");
  // A single page is held to the budget too, even when nothing is stitched.
  EXPECT_EQ(image::plan_export_groups(pages_of(1, 2000, 2001), ExportMode::Pages, 5, 4'000'000).error(),
            "pdf-to-image:output-too-large-for-memory");
}

class PdfImageCompose : public ::testing::Test {
 protected:
  // Writes a PNG of one colour and returns the entry for it. A second call with the same number
  // replaces the file but leaves earlier entries as they were.
  image::ExportPage page(std::uint32_t number, const std::string& colour, std::uint32_t w, std::uint32_t h) {
    const fs::path path = home.documents() / ("p" + std::to_string(number) + ".png");
    // The PNG32 prefix makes the tool write an alpha channel even for an opaque colour.
    image_test::run_tool("convert", {"-size", std::to_string(w) + "x" + std::to_string(h), "xc:" + colour,
                                     "PNG32:" + path.string()});
    return {path, number, w, h};
  }
  test_support::TempHome home{"pdf-image-compose"};
};

TEST_F(PdfImageCompose, PagesOverTheBackgroundWhichJpegMakesOpaque) {
  // Page 1 fills rows 0 and 1 across the full width of 4. Page 2 is 2 wide, so it sits at x = 1 in
  // rows 2 and 3, with the background showing on both sides.
  image::ExportGroup group{page(1, "#ff0000ff", 4, 2), page(2, "#0000ff80", 2, 2)};
  auto layout = image::layout_vertical(group, kBudget);
  ASSERT_TRUE(layout);
  const payload::RgbaColor clear{0, 255, 0, 0};
  const auto pixel = [](const image_codec::DecodedImage& c, std::uint32_t x, std::uint32_t y) {
    // Pixels are stored row by row, four bytes each in the order red, green, blue, alpha.
    const auto* p = c.pixels.data() + (std::size_t(y) * c.width + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  auto png = image::compose_export_group(home.env(), group, *layout, clear, false, nullptr, ExportMode::Long);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(pixel(*png, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*png, 0, 2), (std::vector<int>{0, 255, 0, 0}));  // beside the narrower page
  // Over a fully transparent background the page keeps its own colour and its alpha of 0x80 = 128;
  // the green must not bleed in.
  EXPECT_EQ(pixel(*png, 1, 2), (std::vector<int>{0, 0, 255, 128}));
  auto jpeg = image::compose_export_group(home.env(), group, *layout, clear, true, nullptr, ExportMode::Long);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(pixel(*jpeg, 0, 2), (std::vector<int>{0, 255, 0, 255}));
  // For JPEG the green background counts as opaque. Blue at 128/255 over it leaves 255 * 127 / 255
  // = 127 of green and adds 128 of blue.
  EXPECT_EQ(pixel(*jpeg, 1, 2), (std::vector<int>{0, 127, 128, 255}));
}

TEST_F(PdfImageCompose, APageThatChangedOrACancelStopsIt) {
  image::ExportGroup group{page(1, "red", 4, 2)};
  auto layout = image::layout_vertical(group, kBudget);
  ASSERT_TRUE(layout);
  page(1, "red", 5, 2);  // replaced after the check
  // The group and layout still say 4 by 2 while the file is now 5 by 2, so the size has to be
  // compared again when the page is read for painting.
  EXPECT_EQ(image::compose_export_group(home.env(), group, *layout, {}, false, nullptr, ExportMode::Long).error(),
            "pdf-to-image:invalid-page");
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  // The file still has the wrong size, so the cancelled code also shows that the flag is looked at
  // before that page is refused.
  EXPECT_EQ(image::compose_export_group(home.env(), group, *layout, {}, false, cancel, ExportMode::Long).error(),
            "pdf-to-image:cancelled");
}

}  // namespace

// What the page sessions and the PDF-to-image export take from the page:
// session ids, page file names, and page sizes (as their PNG headers state
// them) grouped and laid out. An accepted id stays inside its folder; an
// accepted name is exactly the name its number gives; every planned group
// holds at most the group size, keeps the request order and fits its layout.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "native_runtime/image/pdf_pages/pdf_image_layout.h"
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"
#include "native_runtime/image/pdf_pages/session_root.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace image = native_runtime::image;
  const std::string_view text = fuzz::text_of(data, size);

  if (image::is_session_id(text)) {
    FUZZ_CHECK(!text.empty() && text.size() <= image::kMaxSessionIdBytes);
    FUZZ_CHECK(text.find('/') == std::string_view::npos && text.find('.') == std::string_view::npos);
  }
  if (const auto number = image::pdf_image_page_number(text)) {
    FUZZ_CHECK(*number >= 1 && *number <= image::kMaxPdfImagePageNumber);
    std::string digits = std::to_string(*number);
    FUZZ_CHECK(text == "page_" + std::string(5 - digits.size(), '0') + digits + ".png");
  }

  // Sizes: a mode byte, a group size byte, then 4 bytes a page.
  if (size < 2) return 0;
  const auto mode = static_cast<image::ExportMode>(data[0] % 4);
  const std::uint8_t group_size = static_cast<std::uint8_t>(data[1] % 5 + 1);
  std::vector<image::ExportPage> pages;
  for (std::size_t at = 2; at + 4 <= size && pages.size() < 20; at += 4) {
    std::uint16_t w = 0, h = 0;
    std::memcpy(&w, data + at, 2);
    std::memcpy(&h, data + at + 2, 2);
    pages.push_back({"", static_cast<std::uint32_t>(pages.size() + 1), w % 16384u + 1, h % 16384u + 1});
  }
  const std::uint64_t budget = 60'000'000;
  auto groups = image::plan_export_groups(pages, mode, group_size, budget);
  if (!groups) return 0;
  std::uint32_t next = 1;
  for (const auto& group : *groups) {
    FUZZ_CHECK(!group.empty());
    if (mode == image::ExportMode::Long || mode == image::ExportMode::Horizontal) FUZZ_CHECK(group.size() <= group_size);
    auto layout = image::layout_for_mode(mode, group, budget);
    FUZZ_CHECK(layout.has_value());
    FUZZ_CHECK(layout->width <= image::kMaxExportSide && layout->height <= image::kMaxExportSide);
    FUZZ_CHECK(std::uint64_t{layout->width} * layout->height <= budget);
    const auto positions = image::export_page_positions(*layout, mode);
    FUZZ_CHECK(positions.size() == group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
      FUZZ_CHECK(group[i].number == next++);
      FUZZ_CHECK(std::uint64_t{positions[i].x} + group[i].width <= layout->width);
      FUZZ_CHECK(std::uint64_t{positions[i].y} + group[i].height <= layout->height);
    }
  }
  FUZZ_CHECK(next == pages.size() + 1);
  return 0;
}

// The pictures quick screenshot takes from pages and from the clipboard
// history: a page's PNG data URL, then the encoded bytes themselves through
// the dimension check and the full decode.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "native_runtime/quick_screenshot/pictures.h"
#include "payload/json.h"

namespace qs = native_runtime::quick_screenshot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint8_t kSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};
  const std::string text(fuzz::text_of(data, size));
  if (auto png = qs::parse_png_data_url(payload::Json(text))) {
    FUZZ_CHECK(png->size() >= 8 && png->size() <= qs::kMaxEncodedBytes);
    FUZZ_CHECK(std::equal(std::begin(kSignature), std::end(kSignature), png->begin()));
    FUZZ_CHECK(qs::check_image_dimensions(*png).has_value());
  }
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto size_of = qs::check_image_dimensions(bytes);
  if (size_of) {
    FUZZ_CHECK(size_of->first > 0 && size_of->second > 0);
    FUZZ_CHECK(std::uint64_t{size_of->first} * size_of->second <= qs::kMaxPicturePixels);
  }
  if (auto image = qs::decode_screenshot_image(bytes)) {
    FUZZ_CHECK(size_of && image->width == size_of->first && image->height == size_of->second);
    FUZZ_CHECK(image->pixels.size() == image->row_bytes() * image->height);
  }
  return 0;
}

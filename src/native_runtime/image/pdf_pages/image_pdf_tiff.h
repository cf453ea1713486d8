#pragma once
// TIFF inputs of the image-to-PDF tool through libtiff, over the bytes in
// memory: the pages with their sizes, resolutions and orientations, and the
// pixels of one page. Errors are the tool's "image-pdf:" codes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"

namespace native_runtime::image {

inline constexpr std::size_t kMaxImagePdfPages = 100;
inline constexpr std::uint64_t kTiffDecodeBytes = 201'326'592;     // 192 MiB for one page's pixels
inline constexpr std::uint64_t kTiffIntermediateBytes = 67'108'864;  // 64 MiB for any one libtiff buffer

struct TiffPageInfo {
  std::uint32_t width = 0;  // after the orientation
  std::uint32_t height = 0;
  std::optional<double> dpi_x;
  std::optional<double> dpi_y;
};

// One value of a TIFF tag as a number: a RATIONAL with a non-zero
// denominator, a FLOAT or a DOUBLE. Integers, lists, text and signed or
// 64-bit rationals give none.
std::optional<double> tiff_value_as_f64(std::uint16_t type, std::uint64_t count, std::span<const std::uint8_t> value,
                                        bool little_endian);

class TiffDocument {
 public:
  // "image-pdf:decode" when libtiff cannot read the header or first page.
  static base::Result<TiffDocument> open(std::span<const std::uint8_t> bytes);
  TiffDocument(TiffDocument&&) noexcept;
  TiffDocument& operator=(TiffDocument&&) noexcept;
  ~TiffDocument();

  // Every page in order: "image-pdf:pages" past 100, "image-pdf:tiff-format",
  // "image-pdf:pixels", "image-pdf:decode".
  base::Result<std::vector<TiffPageInfo>> list_pages();

  // Page `index` upright, 8-bit RGBA; "image-pdf:page" when it does not
  // exist, then the pixel rule and "image-pdf:decode".
  base::Result<image_codec::DecodedImage> decode_page(std::uint64_t index);

 private:
  struct State;
  explicit TiffDocument(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace native_runtime::image

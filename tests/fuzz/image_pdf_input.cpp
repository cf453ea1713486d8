// The image-to-PDF inspection on outside bytes: the resolution walkers of
// every container, the EXIF block reader and the TIFF page walk. Frames stay
// within the page limit and the pixel rule; every resolution is usable.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "native_runtime/image/pdf_pages/image_pdf.h"
#include "native_runtime/image/pdf_pages/image_pdf_dpi.h"
#include "native_runtime/image/pdf_pages/image_pdf_error.h"

namespace {

using namespace native_runtime::image;

void check_dpi(const std::optional<DpiPair>& dpi) {
  if (dpi && (!is_usable_dpi(dpi->x) || !is_usable_dpi(dpi->y))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_dpi(read_exif_dpi(bytes));
  using image_codec::ImageFormat;
  for (auto format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Webp, ImageFormat::Bmp})
    check_dpi(read_image_dpi(bytes, format));
  auto inspected = inspect_image_pdf_bytes(bytes);
  if (!inspected) {
    if (!inspected.error().starts_with("image-pdf:")) std::abort();
    return 0;
  }
  if (inspected->frames.empty() || inspected->frames.size() > 100 || inspected->digest.size() != 64) std::abort();
  for (const auto& frame : inspected->frames) {
    if (!passes_image_pdf_pixel_rule(frame.width, frame.height)) std::abort();
    if ((frame.dpi_x && !is_usable_dpi(*frame.dpi_x)) || (frame.dpi_y && !is_usable_dpi(*frame.dpi_y))) std::abort();
  }
  return 0;
}

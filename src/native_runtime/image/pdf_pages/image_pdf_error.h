#pragma once
// Every failure of the image-to-PDF tool is "image-pdf:" followed by a code;
// the underlying library's or system's text is never appended.
#include <string>
#include <string_view>

#include "base/result.h"

namespace native_runtime::image {

inline std::unexpected<std::string> image_pdf_fail(std::string_view code) {
  return base::fail("image-pdf:" + std::string(code));
}

// Width and height 1 to 32768, and at most 40,000,000 pixels in all.
bool passes_image_pdf_pixel_rule(std::uint32_t width, std::uint32_t height);

}  // namespace native_runtime::image

// The application icon resource: the PNG's bytes assembled into the
// executable's read-only data (PLOVARIX_ICON_PNG names the file at build time).
#include "app/context/icon.h"

__asm__(".section .rodata\n"
        ".balign 16\n"
        "plovarix_icon_png_begin:\n"
        ".incbin \"" PLOVARIX_ICON_PNG "\"\n"
        "plovarix_icon_png_end:\n"
        ".previous\n");

extern "C" const std::uint8_t plovarix_icon_png_begin[];
extern "C" const std::uint8_t plovarix_icon_png_end[];

namespace app::context {

std::span<const std::uint8_t> embedded_icon_png() {
  return {plovarix_icon_png_begin, static_cast<std::size_t>(plovarix_icon_png_end - plovarix_icon_png_begin)};
}

}  // namespace app::context

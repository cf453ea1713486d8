// SVG documents from the user's disks through the preview renderer: a
// picture that comes back is 8-bit RGBA, 1 to 128 pixels a side with the
// longer side 128, and holds exactly its pixels.
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "image_codec/svg_render.h"
#include "os/system_env.h"

// Fontconfig keeps its configuration and caches for the life of the process;
// what is left of them at exit is not a leak of the renderer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static os::SystemEnv env;
  const auto picture =
      image_codec::render_svg_with_system_fonts(env, std::span<const std::uint8_t>(data, size), std::nullopt);
  if (!picture) return 0;
  FUZZ_CHECK(picture->color_type == image_codec::ColorType::Rgba && picture->depth == 8);
  FUZZ_CHECK(picture->width >= 1 && picture->width <= 128 && picture->height >= 1 && picture->height <= 128);
  FUZZ_CHECK(picture->width == 128 || picture->height == 128);
  FUZZ_CHECK(picture->pixels.size() == std::size_t{picture->width} * picture->height * 4);
  return 0;
}

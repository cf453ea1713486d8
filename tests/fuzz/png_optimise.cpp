// The lossless PNG optimiser on outside bytes. Its answer is never larger
// than the input; a file it changed decodes, wherever the input decodes, to
// exactly the same samples (compared as 16-bit RGBA, so a smaller depth or a
// palette makes no difference); and its own output optimises again.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "image_codec/image.h"
#include "image_codec/png.h"
#include "image_codec/png_optimiser.h"

namespace {

// Every pixel as red, green, blue and alpha at 16 bits.
std::vector<std::uint16_t> rgba16(const image_codec::DecodedImage& image) {
  const unsigned channels = image.channels();
  const std::size_t pixels = std::size_t(image.width) * image.height;
  std::vector<std::uint16_t> out;
  out.reserve(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint16_t s[4] = {0, 0, 0, 65535};
    for (unsigned c = 0; c < channels; ++c) {
      const std::size_t at = i * channels + c;
      s[c] = image.depth == 16 ? static_cast<std::uint16_t>(image.pixels[2 * at] | (image.pixels[2 * at + 1] << 8))
                               : static_cast<std::uint16_t>(image.pixels[at] * 257);
    }
    if (channels <= 2) {  // grey, grey with alpha
      const std::uint16_t alpha = channels == 2 ? s[1] : 65535;
      s[1] = s[2] = s[0];
      s[3] = alpha;
    } else if (channels == 3) {
      s[3] = 65535;
    }
    out.insert(out.end(), s, s + 4);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  image_codec::PngOptimiseOptions options;
  options.max_image_data = 4u << 20;
  auto optimised = image_codec::optimise_png(input, options);
  if (!optimised) return 0;
  FUZZ_CHECK(optimised->size() <= size);
  const bool changed = !std::equal(optimised->begin(), optimised->end(), input.begin(), input.end());
  if (changed) {
    const image_codec::DecodeLimits limits{.max_bytes = 64u << 20, .max_width = 0, .max_height = 0};
    auto before = image_codec::decode_png(input, limits);
    if (before) {
      auto after = image_codec::decode_png(*optimised, limits);
      FUZZ_CHECK(after.has_value());
      FUZZ_CHECK(after->width == before->width && after->height == before->height);
      FUZZ_CHECK(rgba16(*after) == rgba16(*before));
    }
  }
  auto again = image_codec::optimise_png(*optimised, options);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->size() <= optimised->size());
  return 0;
}

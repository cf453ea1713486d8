#pragma once
// Lossless optimisation of a whole PNG file in memory. The samples every
// decoder reads stay exactly the same, the colours under fully transparent
// pixels included; every ancillary chunk is copied in its place. Smaller
// files come from a smaller layout (colour type, bit depth or a palette, only
// where every sample is exactly representable and no kept chunk depends on
// the old layout), from the row filters and from libdeflate's levels. The
// smallest result wins; the input itself when nothing beats it.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"

namespace image_codec {

inline constexpr std::uint64_t kPngOptimiserMaxImageData = 1'440'000'000;
inline constexpr std::uint64_t kPngOptimiserTimeLimitMs = 20'000;

// How the rows are filtered in one trial: one filter type for every row, or
// a choice per row (the smallest sum of the bytes taken as signed, or the
// smallest entropy of the filtered bytes).
enum class PngFilterStrategy : std::uint8_t { None, Sub, Up, Average, Paeth, MinimumSum, Entropy };

// A fixed set of trials: every layout with every strategy at the screening
// level, then the `finalists` best of those at the finishing level.
struct PngOptimiserPreset {
  std::span<const PngFilterStrategy> strategies;
  int screening_level = 3;
  int finishing_level = 11;
  unsigned finalists = 1;
};

inline constexpr PngFilterStrategy kAllPngFilterStrategies[] = {
    PngFilterStrategy::None,  PngFilterStrategy::Sub,        PngFilterStrategy::Up,     PngFilterStrategy::Average,
    PngFilterStrategy::Paeth, PngFilterStrategy::MinimumSum, PngFilterStrategy::Entropy};

// Preset 2, the default: all seven strategies screened at libdeflate level
// 3, whose ranking of the strategies follows the slow levels' closely, and
// the best one finished at level 11. Level 12 gains a fraction of a percent
// for half as much time again.
inline constexpr PngOptimiserPreset kPngPreset2{kAllPngFilterStrategies, 3, 11, 1};

struct PngOptimiseOptions {
  PngOptimiserPreset preset = kPngPreset2;
  // Inflated image data (filter bytes included) above this is refused.
  std::uint64_t max_image_data = kPngOptimiserMaxImageData;
  // Once this much time has passed no further trial starts and the best
  // result so far is returned.
  std::uint64_t time_limit_ms = kPngOptimiserTimeLimitMs;
  // Monotonic milliseconds; the steady clock when empty.
  std::function<std::uint64_t()> now_ms;
};

// The optimised file, never larger than `png`. Errors start with
// "PNG optimisation failed: ".
base::Result<std::vector<std::uint8_t>> optimise_png(std::span<const std::uint8_t> png,
                                                     const PngOptimiseOptions& options = {});

}  // namespace image_codec

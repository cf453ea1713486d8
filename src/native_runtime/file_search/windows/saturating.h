#pragma once
// Float to window coordinate: truncated toward zero, held to 32 bits, and 0
// for a value that is not a number.
#include <cmath>
#include <cstdint>
#include <limits>

namespace native_runtime::file_search {

inline std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace native_runtime::file_search

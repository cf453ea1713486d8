#pragma once
// The icon maker's source picture: checked, decoded by its content and handed
// back as an 8-bit RGBA PNG, which the front end draws the icon set from. The
// file is only read, so no path gate applies.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::uint64_t kMaxIconSourceBytes = 20'971'520;  // 20 MiB, also for the prepared PNG
inline constexpr std::uint64_t kMaxIconSourcePixels = 20'000'000;

struct IconSource {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t source_bytes = 0;
};

// Errors are plain sentences ("Invalid image path", "Only PNG, JPEG, and WebP
// images can be used for icon generation." ...), some followed by the
// system's or the codec's reason.
base::Result<IconSource> prepare_icon_source_image(os::Env& env, std::string_view path);

}  // namespace native_runtime::image

#pragma once
// The pictures quick screenshot accepts: encoded bytes of a known format
// within the pixel limit, and from a page only a PNG data URL.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"
#include "native_runtime/quick_screenshot/state.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::uint64_t kMaxPicturePixels = 32'000'000;
inline constexpr std::size_t kMaxEncodedBytes = 33'554'432;
inline constexpr std::size_t kMaxDataUrlBytes = 44'739'370;
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// (width, height) from the header alone: "screenshot:image-too-large" outside
// the pixel limit, "screenshot:invalid-image" for an unknown format.
base::Result<std::pair<std::uint32_t, std::uint32_t>> check_image_dimensions(const std::vector<std::uint8_t>& bytes);
// The whole picture, as a check of the bytes.
base::Result<image_codec::DecodedImage> decode_screenshot_image(const std::vector<std::uint8_t>& bytes);
// The PNG bytes of a page's data URL.
base::Result<std::vector<std::uint8_t>> parse_png_data_url(const payload::Json& value);

// {"height","id","image"?,"time","width"}
payload::Json viewer_metadata_json(const ShotRecord& shot, bool with_image);

}  // namespace native_runtime::quick_screenshot

#pragma once
// The pixels of the soft shadow beneath a frameless window: a blurred black
// rounded rectangle around the client area whose inside stays clear.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"

namespace platform::window_shadow {

inline constexpr std::string_view kInvalidGeometry = "Invalid shadow geometry";
inline constexpr std::string_view kGeometryOverflow = "Shadow geometry overflow";
inline constexpr std::string_view kSurfaceTooLarge = "Shadow surface exceeds memory limit";
inline constexpr std::string_view kAllocationFailed = "Unable to allocate shadow surface";

inline constexpr std::uint32_t kMaxShadowRadius = 32;
inline constexpr std::uint32_t kMinDpi = 48;
inline constexpr std::uint32_t kMaxDpi = 768;
inline constexpr std::uint64_t kMaxSurfaceBytes = 134'217'728;  // 33,554,432 pixels
inline constexpr int kPeakAlpha = 24;

struct ShadowGeometry {
  std::uint32_t width = 0;   // client width, physical pixels
  std::uint32_t height = 0;  // client height
  std::uint32_t radius = 0;  // corner radius, logical pixels; above 32 counts as 32
  std::uint32_t dpi = 96;    // 96 is 100 %
  friend bool operator==(const ShadowGeometry&, const ShadowGeometry&) = default;
};

struct ShadowSurfaceSize {
  std::uint32_t margin = 0;  // on every side
  std::uint32_t width = 0;   // client width + 2 margins
  std::uint32_t height = 0;
  std::uint64_t byte_length = 0;
};

// "Invalid shadow geometry" (a zero side, dpi outside 48..768), "Shadow
// geometry overflow", "Shadow surface exceeds memory limit".
base::Result<ShadowSurfaceSize> shadow_surface_size(const ShadowGeometry& geometry);

// A zero-filled pixel buffer that reports exhaustion instead of aborting.
class ShadowPixels {
 public:
  static base::Result<ShadowPixels> allocate(std::size_t byte_length);
  std::span<std::uint8_t> bytes() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  ShadowPixels(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
};

// W x H pixels, top row first, blue, green, red, alpha premultiplied: colour
// always 0, alpha at most 24. Only the border band is computed; the rest
// stays 0, which is what the formula gives there.
base::Result<ShadowPixels> compute_rounded_shadow_alpha(const ShadowGeometry& geometry);

}  // namespace platform::window_shadow

#pragma once
// The cut-out at full resolution: the mask the page refined, stretched to the
// source picture and multiplied into its alpha, saved as an RGBA PNG under a
// name derived from the proposed one that never replaces a file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "image_codec/image.h"
#include "onnx_segmenter/segment.h"
#include "payload/record.h"

namespace onnx_segmenter {

inline constexpr std::size_t kMaxMaskBytes = 64u << 20;
inline constexpr std::uint64_t kMaxExportPixels = 80'000'000;
inline constexpr unsigned kLastCutoutNumber = 9999;

struct ExportedImage {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

base::Result<ExportedImage> export_segmented_image(MattingTools& tools, std::string_view input_path,
                                                   std::string_view output_dir, std::string_view file_name,
                                                   std::span<const std::uint8_t> mask_bytes);

// The mask's alpha stretched (triangle filter) to the source's size and
// multiplied into the source's alpha: the source as 8-bit RGBA.
image_codec::DecodedImage apply_mask_alpha(const image_codec::DecodedImage& source,
                                           const image_codec::DecodedImage& mask);

// The stem of the proposed name: its last dot and what follows cut off (a
// leading dot alone stays), "cutout" when nothing but blanks is left.
std::string cutout_stem(std::string_view file_name);

}  // namespace onnx_segmenter

template <>
struct payload::RecordTraits<onnx_segmenter::ExportedImage> {
  using T = onnx_segmenter::ExportedImage;
  static constexpr std::string_view name = "ExportSegmentedImageResult";
  static constexpr auto fields = std::tuple{payload::field("path", &T::path), payload::field("width", &T::width),
                                            payload::field("height", &T::height)};
};

#pragma once
// Reading one detected box: the box cut out of the picture by a projective
// warp (turned upright when it is much taller than wide), small crops made
// crisper, the crop scaled to the recogniser's 48-pixel rows, run through the
// recognition model, and its per-step class scores decoded greedily (CTC)
// with the dictionary.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"
#include "native_runtime/local_ocr/engine/engine.h"
#include "native_runtime/local_ocr/engine/ocr_box.h"

namespace native_runtime::local_ocr::engine {

inline constexpr std::uint32_t kRecognitionHeight = 48;
inline constexpr std::uint32_t kMinRecognitionWidth = 320;
inline constexpr std::uint32_t kMaxRecognitionWidth = 3200;
inline constexpr std::uint32_t kEnhancedCropHeight = 80;
inline constexpr std::uint32_t kMaxTimeSteps = 4096;
inline constexpr std::uint64_t kMaxCropPixels = 8'000'000;

// The points top-left, top-right, bottom-right, bottom-left onto a crop of
// the box's longer side lengths (2..8192 wide, 2..4096 high); a crop taller
// than 1.5 × its width is turned a quarter counter-clockwise. Errors:
// "ocr:too-complex" (over 8,000,000 pixels), "ocr:geometry" (no projective
// transform takes the points to the crop's corners: three on one line).
base::Result<image_codec::DecodedImage> crop_text_box(const image_codec::DecodedImage& image,
                                                      const std::array<OcrPoint, 4>& points);

// For crops at most 80 pixels high: contrast up by 25 % around the middle,
// then an unsharp mask (Gaussian σ 0.8, threshold 3).
image_codec::DecodedImage enhance_small_crop(image_codec::DecodedImage crop);

struct RecognitionInput {
  std::uint32_t resized_width = 0;  // min(⌈48 × w ÷ h⌉, 3200), at least 1
  std::uint32_t tensor_width = 0;   // the resized width padded to 320..3200
  float ratio = 0;                  // resized_width ÷ tensor_width
  bool operator==(const RecognitionInput&) const = default;
};
RecognitionInput recognition_input(std::uint32_t crop_width, std::uint32_t crop_height);

struct CtcToken {
  std::string text;
  std::uint32_t start = 0;  // the first time step
  std::uint32_t end = 0;    // one past the last
  float confidence = 0;
  bool operator==(const CtcToken&) const = default;
};

// Greedy decoding of T × C scores: per step the highest finite score (the
// highest class on a tie); runs of one class merge, the blank (class 0)
// separates. Only the steps that fall on the crop are read, not those of
// its padding. Errors: "ocr:model-shape" (sizes, or the ratio outside
// (0, 1]), "ocr:model-output" (a step without a finite score).
base::Result<std::vector<CtcToken>> decode_ctc(std::span<const float> values, std::uint32_t steps,
                                               std::uint32_t classes, const std::vector<std::string>& dictionary,
                                               float ratio);

struct RecognisedCrop {
  std::vector<CtcToken> tokens;
  std::uint32_t steps = 0;  // T of the model's output
  float ratio = 0;
};

// Enhancement, scaling, the tensor, the run and the decoding of one crop.
// Errors: "ocr:model-shape", "ocr:model-input", "ocr:inference",
// "ocr:model-output".
// `seen` is shown the tensor as the input of box `index`.
base::Result<RecognisedCrop> recognise_crop(const OcrEngine& engine, const image_codec::DecodedImage& crop,
                                            std::size_t index = 0, const ModelInputHook& seen = {});

}  // namespace native_runtime::local_ocr::engine

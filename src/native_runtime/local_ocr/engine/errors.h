#pragma once
// The codes every stage of a recognition answers with. Decoder, tensor and
// runtime texts never get past them; they go to the log at most.
#include <string_view>

namespace native_runtime::local_ocr::engine {

inline constexpr std::string_view kRuntimeUnavailable = "ocr:runtime-unavailable";
inline constexpr std::string_view kNotInstalled = "ocr:not-installed";
inline constexpr std::string_view kModelDictionary = "ocr:model-dictionary";
inline constexpr std::string_view kModelLoad = "ocr:model-load";
inline constexpr std::string_view kCancelled = "ocr:cancelled";
inline constexpr std::string_view kTimeout = "ocr:timeout";
inline constexpr std::string_view kImageTooLarge = "ocr:image-too-large";
inline constexpr std::string_view kInvalidImage = "ocr:invalid-image";
inline constexpr std::string_view kModelInput = "ocr:model-input";
inline constexpr std::string_view kModelShape = "ocr:model-shape";
inline constexpr std::string_view kInference = "ocr:inference";
inline constexpr std::string_view kModelOutput = "ocr:model-output";
inline constexpr std::string_view kTooComplex = "ocr:too-complex";
inline constexpr std::string_view kGeometry = "ocr:geometry";
inline constexpr std::string_view kResult = "ocr:result";

}  // namespace native_runtime::local_ocr::engine

#pragma once
// What every batch conversion reports: the "convert-progress" event with its
// payload, and the result record of the image and video batches.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace native_runtime::core::conversion {

inline constexpr std::string_view kConvertProgressEvent = "convert-progress";

inline constexpr std::string_view kStatusPreparing = "preparing";
inline constexpr std::string_view kStatusConverting = "converting";
inline constexpr std::string_view kStatusDone = "done";
inline constexpr std::string_view kStatusError = "error";

struct ConvertProgress {
  std::string file_name;
  std::uint64_t current = 0;  // 1-based
  std::uint64_t total = 0;
  double progress = 0.0;  // of this one file, 0.0 to 1.0
  std::string status;
};

struct ImageBatchResult {
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
  std::string output_dir;
  std::vector<std::string> errors;
  // Set by the compression job (even to 0); absent keys are left out.
  std::optional<std::uint64_t> original_size;
  std::optional<std::uint64_t> compressed_size;
};

// How a tool hands an event to every window: the event's name and its JSON
// payload. Wired to the application's emit by the command bodies.
using EmitEvent = std::function<base::Status(std::string_view event, std::string_view payload_json)>;

std::string serialize_convert_progress(const ConvertProgress& progress);
std::string serialize_image_batch_result(const ImageBatchResult& result);

// A failure to emit (the application shutting down) is ignored.
void emit_convert_progress(const EmitEvent& emit, const ConvertProgress& progress);

}  // namespace native_runtime::core::conversion

template <>
struct payload::RecordTraits<native_runtime::core::conversion::ConvertProgress> {
  using P = native_runtime::core::conversion::ConvertProgress;
  static constexpr std::string_view name = "ConvertProgress";
  static constexpr auto fields =
      std::tuple{payload::field("file_name", &P::file_name), payload::field("current", &P::current),
                 payload::field("total", &P::total), payload::field("progress", &P::progress),
                 payload::field("status", &P::status)};
};

template <>
struct payload::RecordTraits<native_runtime::core::conversion::ImageBatchResult> {
  using R = native_runtime::core::conversion::ImageBatchResult;
  static constexpr std::string_view name = "ImageBatchResult";
  static constexpr auto fields = std::tuple{payload::field("success_count", &R::success_count),
                                            payload::field("fail_count", &R::fail_count),
                                            payload::field("output_dir", &R::output_dir),
                                            payload::field("errors", &R::errors),
                                            payload::omitted_when_none("original_size", &R::original_size),
                                            payload::omitted_when_none("compressed_size", &R::compressed_size)};
};

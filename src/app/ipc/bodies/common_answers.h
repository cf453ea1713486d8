/*
 * Pairs two plain structs with payload::RecordTraits specialisations, which give each a record
 * name and a tuple of field names with member pointers, so generic payload code can walk the
 * fields without knowing the struct. The specialisations stand after app::ipc::bodies closes,
 * because a template can only be specialised from a namespace that encloses it. The two aliases
 * only lend native_runtime types a name here and add no fields.
 */
#pragma once
// Answer records that commands of several areas share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/dependencies/runtime_status.h"
#include "payload/record.h"

namespace app::ipc::bodies {

using RuntimeStatus = native_runtime::dependencies::RuntimeStatus;

// The result of the image batches and the video batch conversion.
using BatchConversionResult = native_runtime::core::conversion::ImageBatchResult;

struct MediaClipResult {
  bool success = false;
  std::string output_path;
  // Optional, so that no error text stays distinct from an empty one.
  std::optional<std::string> error;
};

struct TranscriptionFiles {
  std::string model_id;
  std::string raw_json_path;
  std::string raw_srt_path;
  std::string raw_txt_path;
};

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::MediaClipResult> {
  static constexpr std::string_view name = "MediaClipResult";
  static constexpr auto fields =
      std::tuple{payload::field("success", &app::ipc::bodies::MediaClipResult::success),
                 payload::field("output_path", &app::ipc::bodies::MediaClipResult::output_path),
                 payload::field("error", &app::ipc::bodies::MediaClipResult::error)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::TranscriptionFiles> {
  static constexpr std::string_view name = "TranscriptionFiles";
  // A field added to the struct needs its own entry here; nothing ties the tuple to the struct's
  // full member list.
  static constexpr auto fields =
      std::tuple{payload::field("model_id", &app::ipc::bodies::TranscriptionFiles::model_id),
                 payload::field("raw_json_path", &app::ipc::bodies::TranscriptionFiles::raw_json_path),
                 payload::field("raw_srt_path", &app::ipc::bodies::TranscriptionFiles::raw_srt_path),
                 payload::field("raw_txt_path", &app::ipc::bodies::TranscriptionFiles::raw_txt_path)};
};

#pragma once
// The records of one Word batch: each input's state as the answer and the
// progress events show it, the answer itself, and what the driver run and
// the publishing share while the batch runs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/office/script_status.h"
#include "payload/record.h"

namespace native_runtime::office::word {

inline constexpr std::string_view kWordProgressEvent = "word-to-pdf-progress";
inline constexpr std::string_view kPhaseConverting = "converting";
inline constexpr std::string_view kPhaseDone = "done";
inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusSuccess = "success";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusCancelled = "cancelled";

// One input's state; "watermarkPages", "fieldUpdate", "sourceHash" and
// "outputHash" are left out of the JSON while they have no value.
struct WordFileResult {
  std::string input_path;
  std::string source_name;
  std::optional<std::string> output_path;
  std::uint64_t output_bytes = 0;
  std::uint64_t page_count = 0;
  std::string status{kStatusPending};
  std::optional<std::string> error;
  std::vector<WordFontNotice> font_notices;
  std::optional<WordFieldUpdate> field_update;
  std::optional<std::uint32_t> watermark_pages;
  bool encrypted = false;
  std::optional<std::string> source_hash;
  std::optional<std::string> output_hash;
};

struct WordConversionResult {
  std::string job_id;
  std::vector<WordFileResult> files;
  bool cancelled = false;
};

// The batch's optional steps on a driver PDF, changed in place: the
// watermark gives the pages it stamped, the encryption the page count of
// the encrypted file. Empty hooks are skipped.
using WatermarkStep = std::function<base::Result<std::uint32_t>(const std::filesystem::path& pdf)>;
using EncryptionStep = std::function<base::Result<std::uint64_t>(const std::filesystem::path& pdf)>;

struct WordJobContext {
  std::set<std::uint64_t> staged;
  std::vector<WordFileResult> files;
  bool refresh_fields = false;
  WatermarkStep watermark;
  EncryptionStep encryption;
  std::filesystem::path outputs;  // <batch>/outputs
  core::data_folder::GatedFolder output_folder;
  core::conversion::EmitEvent emit;
  std::string job_id;
  std::uint64_t total = 0;
};

// The answer's JSON text, keys in declared order.
std::string word_to_pdf_result_to_json(const WordConversionResult& result);

// "word-to-pdf-progress" with {file, index, jobId, phase, total}, every
// object's keys sorted; a failed emission is ignored.
void emit_word_to_pdf_progress(const WordJobContext& context, std::uint64_t index, std::string_view phase);

}  // namespace native_runtime::office::word

template <>
struct payload::RecordTraits<native_runtime::office::word::WordFileResult> {
  using T = native_runtime::office::word::WordFileResult;
  static constexpr std::string_view name = "WordFileResult";
  static constexpr auto fields = std::tuple{payload::field("inputPath", &T::input_path),
                                            payload::field("sourceName", &T::source_name),
                                            payload::field("outputPath", &T::output_path),
                                            payload::field("outputBytes", &T::output_bytes),
                                            payload::field("pageCount", &T::page_count),
                                            payload::field("status", &T::status),
                                            payload::field("error", &T::error),
                                            payload::field("fontNotices", &T::font_notices),
                                            payload::omitted_when_none("fieldUpdate", &T::field_update),
                                            payload::omitted_when_none("watermarkPages", &T::watermark_pages),
                                            payload::field("encrypted", &T::encrypted),
                                            payload::omitted_when_none("sourceHash", &T::source_hash),
                                            payload::omitted_when_none("outputHash", &T::output_hash)};
};

template <>
struct payload::RecordTraits<native_runtime::office::word::WordConversionResult> {
  using T = native_runtime::office::word::WordConversionResult;
  static constexpr std::string_view name = "WordConversionResult";
  static constexpr auto fields = std::tuple{payload::field("jobId", &T::job_id), payload::field("files", &T::files),
                                            payload::field("cancelled", &T::cancelled)};
};

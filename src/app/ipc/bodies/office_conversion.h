#pragma once
// Bodies of the commands of office conversion. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "payload/json.h"
#include "payload/record.h"

namespace app::ipc::bodies {

struct ExcelToPdfResult {
  std::string tool;
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
  std::string output_dir;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::string manifest_path;
};

struct PptToPdfResult {
  std::string tool;
  std::string source_name;
  std::string input_path;
  std::uint64_t input_bytes = 0;
  std::uint64_t slide_count = 0;
  std::uint64_t page_count = 0;
  bool page_count_matches_slides = false;
  std::string output_dir;
  std::string output_path;
  std::string output_file;
  std::uint64_t output_bytes = 0;
  std::string manifest_path;
  bool temporary = false;
  std::vector<std::string> warnings;
};

struct WordToPdfResult {
  std::string job_id;
  payload::Json files;
  bool cancelled = false;
};

struct WordHistoryState {
  std::string source_state;
  std::optional<std::string> source_hash;
  std::string output_state;
  std::optional<std::uint64_t> output_bytes;
};

struct WordZipInspection {
  std::string archive_path;
  std::string archive_hash;
  payload::Json entries;
  std::uint64_t skipped = 0;
};

base::Result<bool> cancel_word_to_pdf(const std::string& job_id);
base::Result<ExcelToPdfResult> convert_excel_to_pdf(shell::AppHandle& app, const std::vector<std::string>& input_paths,
                                                    const std::string& output_dir,
                                                    const args::ExcelToPdfOptions& options);
base::Result<PptToPdfResult> convert_ppt_to_pdf(const std::string& input_path, const std::string& output_dir,
                                                const std::optional<std::string>& output_name,
                                                const std::optional<bool>& temporary);
base::Result<WordToPdfResult> convert_word_to_pdf(
    shell::AppHandle& app, const std::vector<std::string>& input_paths,
    const std::optional<std::vector<args::WordArchiveInput>>& archive_inputs, const std::optional<bool>& refresh_fields,
    const std::optional<args::WordWatermarkInput>& watermark,
    const std::optional<args::WordEncryptionInput>& encryption,
    const std::optional<std::vector<args::WordExpectedHash>>& expected_hashes, const std::string& output_dir,
    const std::string& job_id);
base::Status discard_ppt_to_image_preview(const std::string& output_dir, const std::string& output_path,
                                          const std::string& manifest_path);
base::Result<std::vector<WordHistoryState>> inspect_word_history(const std::vector<args::WordHistoryRequest>& items);
base::Result<WordZipInspection> inspect_word_zip(const std::string& path);
base::Status open_path(shell::AppHandle& app, const std::string& path);
base::Status reveal_in_folder(shell::AppHandle& app, const std::string& path);

}  // namespace app::ipc::bodies

template <>
struct payload::RecordTraits<app::ipc::bodies::ExcelToPdfResult> {
  static constexpr std::string_view name = "ExcelToPdfResult";
  static constexpr auto fields =
      std::tuple{payload::field("tool", &app::ipc::bodies::ExcelToPdfResult::tool),
                 payload::field("successCount", &app::ipc::bodies::ExcelToPdfResult::success_count),
                 payload::field("failCount", &app::ipc::bodies::ExcelToPdfResult::fail_count),
                 payload::field("outputDir", &app::ipc::bodies::ExcelToPdfResult::output_dir),
                 payload::field("errors", &app::ipc::bodies::ExcelToPdfResult::errors),
                 payload::field("warnings", &app::ipc::bodies::ExcelToPdfResult::warnings),
                 payload::field("manifestPath", &app::ipc::bodies::ExcelToPdfResult::manifest_path)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::PptToPdfResult> {
  static constexpr std::string_view name = "PptToPdfResult";
  static constexpr auto fields =
      std::tuple{payload::field("tool", &app::ipc::bodies::PptToPdfResult::tool),
                 payload::field("sourceName", &app::ipc::bodies::PptToPdfResult::source_name),
                 payload::field("inputPath", &app::ipc::bodies::PptToPdfResult::input_path),
                 payload::field("inputBytes", &app::ipc::bodies::PptToPdfResult::input_bytes),
                 payload::field("slideCount", &app::ipc::bodies::PptToPdfResult::slide_count),
                 payload::field("pageCount", &app::ipc::bodies::PptToPdfResult::page_count),
                 payload::field("pageCountMatchesSlides", &app::ipc::bodies::PptToPdfResult::page_count_matches_slides),
                 payload::field("outputDir", &app::ipc::bodies::PptToPdfResult::output_dir),
                 payload::field("outputPath", &app::ipc::bodies::PptToPdfResult::output_path),
                 payload::field("outputFile", &app::ipc::bodies::PptToPdfResult::output_file),
                 payload::field("outputBytes", &app::ipc::bodies::PptToPdfResult::output_bytes),
                 payload::field("manifestPath", &app::ipc::bodies::PptToPdfResult::manifest_path),
                 payload::field("temporary", &app::ipc::bodies::PptToPdfResult::temporary),
                 payload::field("warnings", &app::ipc::bodies::PptToPdfResult::warnings)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::WordToPdfResult> {
  static constexpr std::string_view name = "WordToPdfResult";
  static constexpr auto fields = std::tuple{payload::field("jobId", &app::ipc::bodies::WordToPdfResult::job_id),
                                            payload::field("files", &app::ipc::bodies::WordToPdfResult::files),
                                            payload::field("cancelled", &app::ipc::bodies::WordToPdfResult::cancelled)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::WordHistoryState> {
  static constexpr std::string_view name = "WordHistoryState";
  static constexpr auto fields =
      std::tuple{payload::field("sourceState", &app::ipc::bodies::WordHistoryState::source_state),
                 payload::field("sourceHash", &app::ipc::bodies::WordHistoryState::source_hash),
                 payload::field("outputState", &app::ipc::bodies::WordHistoryState::output_state),
                 payload::field("outputBytes", &app::ipc::bodies::WordHistoryState::output_bytes)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::WordZipInspection> {
  static constexpr std::string_view name = "WordZipInspection";
  static constexpr auto fields =
      std::tuple{payload::field("archivePath", &app::ipc::bodies::WordZipInspection::archive_path),
                 payload::field("archiveHash", &app::ipc::bodies::WordZipInspection::archive_hash),
                 payload::field("entries", &app::ipc::bodies::WordZipInspection::entries),
                 payload::field("skipped", &app::ipc::bodies::WordZipInspection::skipped)};
};

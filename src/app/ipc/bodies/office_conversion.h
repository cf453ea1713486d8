/*
 * Declares the office commands: conversion of Excel, PowerPoint and Word files to PDF, inspection
 * of Word archives and earlier Word outputs, and showing a file in its folder. The converters
 * return result types that belong to native_runtime, while the inspection answers are records
 * defined here and filled by the bodies from the native ones. The RecordTraits at the end give
 * these records their outward field names. A record, its traits and the code that fills it by
 * position therefore have to change together.
 */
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
#include "native_runtime/office/excel/excel_to_pdf.h"
#include "native_runtime/office/presentation/ppt_to_pdf.h"
#include "native_runtime/office/word/batch/word_batch.h"
#include "payload/json.h"
#include "payload/record.h"

namespace os {
class Env;
}
namespace app::services {
class ToolServices;
}

namespace app::ipc::bodies {

using ExcelToPdfResult = native_runtime::office::excel::ExcelToPdfResult;
using PptToPdfResult = native_runtime::office::PptConversionResult;

using WordToPdfResult = native_runtime::office::word::WordConversionResult;

// Answer for one item of inspect_word_history, with states as words. The body fills it by
// position, so the order of the members matters as well as their names.
struct WordHistoryState {
  std::string source_state;
  // Empty when the inspection yielded no hash for the source, which differs from an empty text.
  std::optional<std::string> source_hash;
  std::string output_state;
  std::uint64_t output_bytes = 0;
};

// One file inside an inspected archive. Name and size are all that the caller gets to know of it.
struct WordZipEntry {
  std::string entry_name;
  std::uint64_t size = 0;
};

// Result of inspect_word_zip. The archive's hash travels with the listing, so a caller can tie the
// entries to the exact content that was inspected.
struct WordZipInspection {
  std::string archive_path;
  std::string archive_hash;
  std::vector<WordZipEntry> entries;
  // Number of entries left out of the list above, so entries.size() alone is not the count of what
  // the inspection met.
  std::uint64_t skipped = 0;
};

base::Result<bool> cancel_word_to_pdf(const std::string& job_id);
// The runtime status and event callbacks are built inside from services and app, so both must stay
// alive for the length of the call.
base::Result<ExcelToPdfResult> convert_excel_to_pdf(shell::AppHandle& app, ::app::services::ToolServices& services,
                                                    const std::vector<std::string>& input_paths,
                                                    const std::string& output_dir,
                                                    const args::ExcelToPdfOptions& options);
// An absent temporary flag means false.
base::Result<PptToPdfResult> convert_ppt_to_pdf(::app::services::ToolServices& services, const std::string& input_path,
                                                const std::string& output_dir,
                                                const std::optional<std::string>& output_name,
                                                const std::optional<bool>& temporary);
// Absent archive inputs or expected hashes are treated as empty lists and an absent refresh_fields
// as false, while watermark and encryption are passed on as absent. The job_id is what
// cancel_word_to_pdf needs to name this job.
base::Result<WordToPdfResult> convert_word_to_pdf(
    shell::AppHandle& app, ::app::services::ToolServices& services, const std::vector<std::string>& input_paths,
    const std::optional<std::vector<args::WordArchiveInput>>& archive_inputs, const std::optional<bool>& refresh_fields,
    const std::optional<args::WordWatermarkInput>& watermark,
    const std::optional<args::WordEncryptionInput>& encryption,
    const std::optional<std::vector<args::WordExpectedHash>>& expected_hashes, const std::string& output_dir,
    const std::string& job_id);
base::Status discard_ppt_to_image_preview(os::Env& env, const std::string& output_dir, const std::string& output_path,
                                          const std::string& manifest_path);
// Fails as a whole if the inspection fails; there is no error per item in the answer.
base::Result<std::vector<WordHistoryState>> inspect_word_history(os::Env& env,
                                                                 const std::vector<args::WordHistoryRequest>& items);
base::Result<WordZipInspection> inspect_word_zip(os::Env& env, const std::string& path);
base::Status open_path(shell::AppHandle& app, const std::string& path);
base::Status reveal_in_folder(shell::AppHandle& app, const std::string& path);

}  // namespace app::ipc::bodies

// Specialisations of a template from payload cannot be written inside app::ipc::bodies, so they
// stand after that namespace is closed.
template <>
struct payload::RecordTraits<app::ipc::bodies::WordHistoryState> {
  static constexpr std::string_view name = "WordHistoryState";
  // Each pair ties an outward name to a member, as "sourceHash" to source_hash. Callers depend on
  // the quoted names, so renaming a member is harmless to them but changing the text is not.
  static constexpr auto fields =
      std::tuple{payload::field("sourceState", &app::ipc::bodies::WordHistoryState::source_state),
                 payload::field("sourceHash", &app::ipc::bodies::WordHistoryState::source_hash),
                 payload::field("outputState", &app::ipc::bodies::WordHistoryState::output_state),
                 payload::field("outputBytes", &app::ipc::bodies::WordHistoryState::output_bytes)};
};

// Stands ahead of the traits of WordZipInspection, whose entries are of this type. A
// specialisation must be declared before anything makes the compiler instantiate the template for
// it.
template <>
struct payload::RecordTraits<app::ipc::bodies::WordZipEntry> {
  static constexpr std::string_view name = "WordZipEntry";
  static constexpr auto fields = std::tuple{payload::field("entryName", &app::ipc::bodies::WordZipEntry::entry_name),
                                            payload::field("size", &app::ipc::bodies::WordZipEntry::size)};
};

template <>
struct payload::RecordTraits<app::ipc::bodies::WordZipInspection> {
  static constexpr std::string_view name = "WordZipInspection";
  // A member added to the record stays invisible to callers until it is also listed here.
  static constexpr auto fields =
      std::tuple{payload::field("archivePath", &app::ipc::bodies::WordZipInspection::archive_path),
                 payload::field("archiveHash", &app::ipc::bodies::WordZipInspection::archive_hash),
                 payload::field("entries", &app::ipc::bodies::WordZipInspection::entries),
                 payload::field("skipped", &app::ipc::bodies::WordZipInspection::skipped)};
};

#pragma once
// Word to PDF: up to 20 documents (files or entries of ZIP archives)
// staged into a private batch folder in the temporary folder, converted by
// one run of the embedded driver, and each PDF published into a folder of
// its own as soon as the driver reports it. The batch folder goes with
// everything in it when the batch ends, whatever the outcome.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/office/libreoffice/runtime_status.h"
#include "native_runtime/office/word/archive/word_archive.h"
#include "native_runtime/office/word/batch/word_job.h"
#include "payload/office_records.h"
#include "payload/pdf_permissions.h"

namespace os {
class Env;
}
namespace base {
class Runtime;
}

namespace native_runtime::office::word {

inline constexpr std::size_t kMaxWordInputs = 20;
inline constexpr std::size_t kMaxJobIdBytes = 100;
inline constexpr std::string_view kBatchFolderPrefix = "pv-word-batch";
inline constexpr std::string_view kOutputFolderPrefix = "Word-PDF";
inline constexpr int kMaxUniqueDirAttempts = 1000;

// Numbers the batch and output folders of this process.
extern std::atomic<std::uint64_t> WORD_DIR_COUNTER;

struct WordToPdfRequest {
  std::vector<std::string> input_paths;
  std::vector<payload::WordArchiveInput> archive_inputs;
  bool refresh_fields = false;
  std::optional<payload::WordWatermarkInput> watermark;
  std::optional<payload::WordEncryptionInput> encryption;
  std::vector<payload::WordExpectedHash> expected_hashes;
  std::string output_dir;
  std::string job_id;
};

using LocateLibreOffice = std::function<LibreOfficeRuntimeStatus()>;

// The command: the job id checked first ("word-render:invalid-options",
// nothing touched), then the guard ("word-render:busy"), the cancel request
// cleared and the job id recorded, the batch on the blocking pool, and both
// released in every case. A batch that ends abnormally answers
// "word-render:render-failed".
base::Result<WordConversionResult> convert_word_to_pdf(base::Runtime& runtime, os::Env& env,
                                                       WordToPdfRequest request, LocateLibreOffice locate,
                                                       core::conversion::EmitEvent emit);

// True only for the running job's id: raises the cancel request and ends
// the tracked child's tree, leaving the record to its owner.
bool cancel_word_to_pdf(std::string_view job_id);

// The running Word job's id, if one runs.
std::optional<std::string> current_word_job_id();

// The batch under the guard.
base::Result<WordConversionResult> run_word_batch(os::Env& env, const WordToPdfRequest& request,
                                                  const LocateLibreOffice& locate,
                                                  const core::conversion::EmitEvent& emit);

// A new folder "<prefix>-<pid>-<n>" in `parent` with `mode`; an existing
// name moves to the next number; "word-render:output-path" after 1000
// attempts or any other failure.
base::Result<core::data_folder::GatedFolder> create_unique_word_dir(const core::data_folder::GatedFolder& parent,
                                                                     std::string_view prefix, std::uint32_t mode);

// What staging needs of the batch.
struct WordStaging {
  os::Folder& inputs;
  std::filesystem::path inputs_path;
  std::filesystem::path outputs_path;
  WordArchiveCache& archives;
  const std::map<std::string, payload::WordArchiveInput, std::less<>>& archive_inputs;
  const std::map<std::string, std::string>& expected_hashes;
  bool refresh_fields = false;
};

struct WordManifestItem {
  std::uint64_t index = 0;
  std::string source;
  std::string destination;
  bool refresh_fields = false;
};

// Reads, checks, hashes and writes one input as inputs/<index>.<ext>; its
// digest goes into `record`. The document's error code otherwise.
base::Result<WordManifestItem> prepare_word_input(os::Env& env, const WordStaging& staging, std::uint64_t index,
                                                  WordFileResult& record);

}  // namespace native_runtime::office::word

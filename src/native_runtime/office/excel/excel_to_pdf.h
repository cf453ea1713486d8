#pragma once
// Excel to PDF: 1 to 20 workbooks rendered one after another under the
// conversion guard, each through the direct route and, when that fails to
// render, once more through the compatibility import. Per-file failures are
// listed while the batch goes on. The PDFs and manifest.json are assembled
// in a dot-named staging folder in the output folder, which becomes the
// batch folder in one rename that never replaces anything.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/office/libreoffice/runtime_status.h"
#include "payload/office_records.h"
#include "payload/record.h"

namespace os {
class Env;
}
namespace base {
class Runtime;
}

namespace native_runtime::office::excel {

inline constexpr std::string_view kExcelTool = "excel.to-pdf";
inline constexpr std::string_view kExcelProgressEvent = "excel-to-pdf-progress";
inline constexpr std::string_view kExcelBusy = "excel-render:busy";
inline constexpr std::string_view kExcelWorkerFailed = "excel-render:worker-failed:";
inline constexpr std::string_view kNormalizedWarning =
    "Workbook was normalized through LibreOffice compatibility import before rendering.";
inline constexpr std::string_view kPagesUnverifiedWarning = "PDF page count could not be verified exactly.";
inline constexpr std::size_t kMaxExcelInputs = 20;

// Numbers the staging and work folders of this process.
extern std::atomic<std::uint64_t> EXCEL_WORK_COUNTER;

struct ExcelToPdfRequest {
  std::vector<std::string> input_paths;
  std::string output_dir;
  payload::ExcelToPdfOptions options;  // as received
};

// One converted workbook, keys in this order; paths in their display form.
struct ExcelToPdfOutput {
  std::string source_name;
  std::string input_path;
  std::uint64_t input_bytes = 0;
  std::string output_path;
  std::string output_file;
  std::uint64_t output_bytes = 0;
  std::uint64_t page_count = 0;
  std::uint64_t sheet_count = 0;
  std::uint64_t visible_sheet_count = 0;
  std::uint64_t exported_sheet_count = 0;
  std::vector<std::string> warnings;
};

struct ExcelToPdfResult {
  std::string tool{kExcelTool};
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
  std::string output_dir;
  std::vector<ExcelToPdfOutput> outputs;
  std::vector<std::string> errors;  // "<name>: <code>"
  std::vector<std::string> warnings;
  LibreOfficeRuntimeStatus renderer;
  std::string manifest_path;
};

struct ExcelToPdfProgress {
  std::string file_name;  // empty for "complete"
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint64_t percent = 0;
  std::string phase;  // "preparing", "converting", "publishing", "complete"
};

using LocateLibreOffice = std::function<LibreOfficeRuntimeStatus()>;

// The whole command: "excel-render:busy" while another conversion holds the
// guard (nothing else touched), the job on the blocking pool, the guard
// released before the answer.
base::Result<ExcelToPdfResult> convert_excel_to_pdf(base::Runtime& runtime, os::Env& env, ExcelToPdfRequest request,
                                                    LocateLibreOffice locate, core::conversion::EmitEvent emit);

// The job under the guard. No staging or work folder survives a failure.
base::Result<ExcelToPdfResult> run_excel_to_pdf(os::Env& env, const ExcelToPdfRequest& request,
                                                const LocateLibreOffice& locate,
                                                const core::conversion::EmitEvent& emit);

// manifest.json: every object's keys sorted, two-space indentation.
std::string excel_manifest_text(const ExcelToPdfResult& result, const payload::ExcelToPdfOptions& options);

}  // namespace native_runtime::office::excel

template <>
struct payload::RecordTraits<native_runtime::office::excel::ExcelToPdfOutput> {
  using T = native_runtime::office::excel::ExcelToPdfOutput;
  static constexpr std::string_view name = "ExcelToPdfOutput";
  static constexpr auto fields = std::tuple{payload::field("sourceName", &T::source_name),
                                            payload::field("inputPath", &T::input_path),
                                            payload::field("inputBytes", &T::input_bytes),
                                            payload::field("outputPath", &T::output_path),
                                            payload::field("outputFile", &T::output_file),
                                            payload::field("outputBytes", &T::output_bytes),
                                            payload::field("pageCount", &T::page_count),
                                            payload::field("sheetCount", &T::sheet_count),
                                            payload::field("visibleSheetCount", &T::visible_sheet_count),
                                            payload::field("exportedSheetCount", &T::exported_sheet_count),
                                            payload::field("warnings", &T::warnings)};
};

template <>
struct payload::RecordTraits<native_runtime::office::excel::ExcelToPdfResult> {
  using T = native_runtime::office::excel::ExcelToPdfResult;
  static constexpr std::string_view name = "ExcelToPdfResult";
  static constexpr auto fields =
      std::tuple{payload::field("tool", &T::tool),           payload::field("successCount", &T::success_count),
                 payload::field("failCount", &T::fail_count), payload::field("outputDir", &T::output_dir),
                 payload::field("outputs", &T::outputs),     payload::field("errors", &T::errors),
                 payload::field("warnings", &T::warnings),   payload::field("renderer", &T::renderer),
                 payload::field("manifestPath", &T::manifest_path)};
};

template <>
struct payload::RecordTraits<native_runtime::office::excel::ExcelToPdfProgress> {
  using T = native_runtime::office::excel::ExcelToPdfProgress;
  static constexpr std::string_view name = "ExcelToPdfProgress";
  static constexpr auto fields =
      std::tuple{payload::field("fileName", &T::file_name), payload::field("current", &T::current),
                 payload::field("total", &T::total), payload::field("percent", &T::percent),
                 payload::field("phase", &T::phase)};
};

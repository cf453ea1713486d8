#pragma once
// One workbook rendered to one PDF by LibreOffice. The direct route starts a
// private office instance listening on an unguessable pipe and runs the
// embedded excel-to-pdf.py against it in LibreOffice's Python; the
// compatibility route first has the office program convert the workbook to
// ODS, then renders that. Every process a route starts is in the Excel
// registry that cancel_convert ends, from right after its start until it
// has ended, and the script or the ODS conversion is the tracked conversion
// child meanwhile.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/office/excel/excel_input.h"
#include "native_runtime/office/libreoffice/runtime_status.h"
#include "native_runtime/office/script_status.h"
#include "payload/office_records.h"

namespace os {
class Env;
}

namespace native_runtime::office::excel {

inline constexpr std::string_view kExcelScriptName = "excel-to-pdf.py";
inline constexpr std::string_view kExcelPipePrefix = "plovarix_excel_";
inline constexpr std::string_view kCalcExportFailed = "LibreOffice Calc export failed.";
inline constexpr std::chrono::milliseconds kListenerGrace{2000};
inline constexpr std::chrono::milliseconds kListenerKillWait{3000};

// A folder the job made and removes afterwards, held open with its path.
using ExcelWorkFolder = core::data_folder::GatedFolder;

struct ExcelRenderJob {
  const LibreOfficeRuntimeStatus& status;
  const ExcelToPdfInput& input;
  std::filesystem::path pdf_path;
  const payload::ExcelToPdfOptions& options;  // normalised
  const ExcelWorkFolder& work;
};

// The direct route: the three counts of metadata.json, or its code
// ("excel-render:python-missing", "excel-render:cancelled",
// "excel-render:timeout", "excel-render:render-failed" and
// "excel-render:render-failed:<last output line>" among them).
base::Result<ExcelUnoMetadata> run_excel_uno_render(os::Env& env, const ExcelRenderJob& job);

// The compatibility route: the ODS conversion in "compatibility-import",
// then the direct route on it in "normalized-render".
base::Result<ExcelUnoMetadata> render_workbook_normalized(os::Env& env, const ExcelRenderJob& job);

// The last non-blank line of standard error, trimmed, else of standard
// output, else "LibreOffice Calc export failed." (invalid UTF-8 replaced).
std::string last_output_line(std::string_view stdout_bytes, std::string_view stderr_bytes);

// "plovarix_excel_" and 32 random lower-case hex digits: a local peer that
// could guess the name could drive the office program.
base::Result<std::string> excel_pipe_name();

// {"sheetRange":…,"orientation":…,"paper":…,"scale":…}, compact.
std::string excel_options_json(const payload::ExcelToPdfOptions& options);

// "input." and the input's lower-cased extension, "input.xlsx" when it has
// none or it is not UTF-8.
std::string excel_input_copy_name(const std::filesystem::path& input);

}  // namespace native_runtime::office::excel

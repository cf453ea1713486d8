#pragma once
// The checks a workbook passes before LibreOffice sees it: an .xls, .xlsx or
// .ods regular file of at most 200 MiB whose first bytes are its format's
// signature and whose package (.xlsx, .ods) links to nothing outside
// itself; and whether an .xlsx was saved by WPS Office, whose workbooks
// Calc renders properly only after its compatibility import.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::office::excel {

inline constexpr std::uint64_t kMaxWorkbookBytes = 209715200;
inline constexpr std::string_view kFallbackWorkbookName = "workbook.xlsx";
inline constexpr std::uint64_t kMaxWpsPartBytes = 524288;
// The WPS Office web service's host, written into the parts it saves.
inline constexpr std::string_view kWpsServiceHost = "wps.cn";

struct ExcelToPdfInput {
  std::filesystem::path path;  // canonical
  std::string name;            // its file name, or "workbook.xlsx" when not UTF-8
  std::uint64_t size = 0;
};

// The record, or the first failing step's code: "excel-render:invalid-input",
// "excel-render:invalid-extension", "excel-render:input-not-found",
// "excel-render:input-too-large", "excel-render:read-failed",
// "excel-render:invalid-workbook", "excel-render:external-content" (an .xlsx
// relationship other than a hyperlink with TargetMode External, an .ods link
// that leaves the package), with "excel-render:invalid-workbook" and
// "excel-render:input-too-large" also for a package whose parts cannot be
// read or are too large. Only blankness is judged on trimmed text; the path
// is used as given.
base::Result<ExcelToPdfInput> validate_excel_input(os::Env& env, std::string_view path);

// True when an .xlsx (any letter case) names WPS Office in docProps/app.xml,
// docProps/custom.xml or xl/workbook.xml (each read only up to 512 KiB).
// Never fails: anything unreadable answers false.
bool is_wps_workbook(os::Env& env, const std::filesystem::path& path);

// A system error as the job's code, its details dropped.
std::string excel_invalid_input_error(const os::OsError& error);
std::string excel_read_error(const os::OsError& error);

}  // namespace native_runtime::office::excel

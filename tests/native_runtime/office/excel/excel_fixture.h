#pragma once
// What the Excel suites share: workbooks written by openpyxl, a runtime
// record for a given soffice, and stand-in office folders holding an
// "soffice" and the "python" beside it, each a small shell script.
#include <filesystem>
#include <string>

#include "native_runtime/office/libreoffice/runtime_status.h"
#include "office_fixtures.h"
#include "support/file_text.h"

namespace excel_test {

namespace fs = std::filesystem;

// The Debian interpreter with python3-uno and python3-openpyxl.
inline const char* kSystemPython = "/usr/bin/python3";

// A small PDF with one page object, as the stand-in scripts write it.
inline constexpr const char* kWritePdf =
    "printf '%%PDF-1.4\\n1 0 obj <</Type /Page>> endobj\\n%%%%EOF\\n' > \"$4\"";
inline constexpr const char* kWriteMetadata =
    "printf '{\"sheetCount\":2,\"visibleSheetCount\":1,\"exportedSheetCount\":1,\"outputPath\":\"x\"}' > \"$6\"";

inline native_runtime::office::LibreOfficeRuntimeStatus status_of(const fs::path& soffice,
                                                                  std::string source = "PATH") {
  native_runtime::office::LibreOfficeRuntimeStatus status;
  status.available = true;
  status.command = soffice.string();
  status.source = std::move(source);
  status.version = "LibreOffice 7.4.7.2 test";
  return status;
}

inline void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  test_support::write_text(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

// `folder`/soffice and, unless `python` is empty, `folder`/python. The
// python stand-in gets the script's six arguments ($1 the script, $4 the
// PDF, $6 the metadata path).
inline fs::path install_office(const fs::path& folder, const std::string& soffice, const std::string& python) {
  write_script(folder / "soffice", soffice);
  if (!python.empty()) write_script(folder / "python", python);
  return folder / "soffice";
}

// A workbook of `sheets` sheets, each with one line of text ("<title> text");
// the titles listed in `hidden` are hidden. `orientation` sets every page
// style ("portrait" or "landscape", A4).
inline void write_workbook(const fs::path& path, const std::vector<std::string>& sheets,
                           const std::vector<std::string>& hidden = {}, const std::string& orientation = "portrait") {
  std::string titles, hidden_titles;
  for (const auto& sheet : sheets) titles += sheet + "\n";
  for (const auto& sheet : hidden) hidden_titles += sheet + "\n";
  static constexpr const char* kScript = R"(
import sys, openpyxl
path, orientation = sys.argv[1], sys.argv[2]
titles = [t for t in sys.argv[3].split("\n") if t]
hidden = set(t for t in sys.argv[4].split("\n") if t)
book = openpyxl.Workbook()
for index, title in enumerate(titles):
    sheet = book.active if index == 0 else book.create_sheet()
    sheet.title = title
    sheet["A1"] = title + " text"
    sheet.page_setup.paperSize = sheet.PAPERSIZE_A4
    sheet.page_setup.orientation = orientation
    if title in hidden:
        sheet.sheet_state = "hidden"
book.save(path)
)";
  fs::create_directories(path.parent_path());
  office_test::run_program(kSystemPython, {"-c", kScript, path.string(), orientation, titles, hidden_titles},
                           path.parent_path());
}

}  // namespace excel_test

// A workbook the user picked, checked as the Excel job checks it: the
// signature and size checks and the WPS check over the package (libzip
// through the Env, parts read under their cap) never fail on any bytes, and
// a WPS answer needs an .xlsx that names a marker. The last line quoted from
// a failed export is a trimmed line of the output, or the fixed text.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/strings.h"
#include "fuzz/fuzz_check.h"
#include "native_runtime/office/excel/excel_input.h"
#include "native_runtime/office/excel/excel_render.h"
#include "os/system_env.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
namespace excel = native_runtime::office::excel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const test_support::TempDir folder("fuzz-excel");
  static os::SystemEnv env;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"book.xlsx", "book.ods", "book.xls"}) {
    const fs::path path = folder.path() / name;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto input = excel::validate_excel_input(env, path.string());
    if (input) FUZZ_CHECK(input->size == size && input->name == name);
    const bool wps = excel::is_wps_workbook(env, path);
    if (std::string(name) != "book.xlsx") FUZZ_CHECK(!wps);
  }
  const std::string line = excel::last_output_line(bytes, bytes.substr(size / 2));
  FUZZ_CHECK(!line.empty());
  FUZZ_CHECK(base::trim_unicode(line) == line);
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  return 0;
}

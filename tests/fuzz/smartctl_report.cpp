// smartctl's JSON report of a drive, as the storage view reads it: a report
// is read only from a JSON object, and every figure it takes is one of the
// report's integers.
#include <cstdint>

#include "fuzz_check.h"
#include "native_runtime/system/hardware/storage.h"
#include "payload/read.h"

namespace hw = native_runtime::system::hardware;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto report = hw::read_smartctl_report(text);
  const auto parsed = payload::parse_json(text);
  FUZZ_CHECK(report.has_value() == (parsed && parsed->is_object()));
  if (report && report->temperature_c) {
    FUZZ_CHECK((*parsed)["temperature"]["current"].get<std::int64_t>() == *report->temperature_c);
  }
  if (report && report->passed) FUZZ_CHECK((*parsed)["smart_status"]["passed"].get<bool>() == *report->passed);
  return 0;
}

// The presentation check's central-directory scan over any bytes: every name
// it gives is normalised UTF-8 (no "\", no empty, "." or ".." part), each came
// from a header of at least 46 bytes, and the slide count is at most the
// number of names.
#include <cstdint>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "native_runtime/office/presentation/presentation_input.h"

namespace office = native_runtime::office;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto names = office::list_zip_entry_names(fuzz::text_of(data, size));
  FUZZ_CHECK(names.size() * 46 <= size);
  for (const auto& name : names) {
    FUZZ_CHECK(base::is_valid_utf8(name));
    FUZZ_CHECK(name.find('\\') == std::string::npos);
    if (name.empty()) continue;
    FUZZ_CHECK(name.front() != '/' && name.back() != '/');
    for (auto part : base::split_nonempty(name, '/')) FUZZ_CHECK(part != "." && part != "..");
    FUZZ_CHECK(name.find("//") == std::string::npos);
  }
  FUZZ_CHECK(office::count_slide_entries(names) <= names.size());
  (void)office::has_content_types_entry(names);
  (void)office::has_presentation_entry(names);
  return 0;
}

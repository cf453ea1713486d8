// Trash info files, which any program may write into a trash: their Path=
// key reads back what our own writer encoded, and any text is read without
// fault.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "os/trash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  if (auto path = os::trash_info_original_path(text)) FUZZ_CHECK(!path->empty());
  if (!text.empty()) {
    const std::string written = os::trash_info_text(text, 1700000000);
    FUZZ_CHECK(os::trash_info_original_path(written) == std::string(text));
    // One line of plain characters, whatever the bytes were.
    for (char c : os::percent_encode_path(text)) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '%';
      FUZZ_CHECK(plain);
    }
  }
  const std::string name(text.substr(0, 64));
  if (!name.empty()) FUZZ_CHECK(os::trash_candidate_name(name, 1) == name);
  return 0;
}

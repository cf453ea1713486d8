// The file name the front end asks a PDF-to-Word document to be published
// under. An accepted name is its stem and ".docx", 6 to 405 bytes, with no
// separator, reserved character or control character in the stem, and the
// numbered names built from the stem are accepted too.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/pdf/docx_write/pdf_to_word_sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace docx = native_runtime::pdf::docx_write;
  const std::string_view name = fuzz::text_of(data, size);
  const auto stem = docx::validate_docx_output_name(name);
  if (!stem) {
    FUZZ_CHECK(stem.error() == "pdf-to-word:output-name");
    return 0;
  }
  FUZZ_CHECK(name.size() >= 6 && name.size() <= 405);
  FUZZ_CHECK(*stem + ".docx" == name);
  FUZZ_CHECK(stem->find_first_of("<>:\"/\\|?*") == std::string::npos);
  for (const char c : *stem) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  if (name.size() <= 395) FUZZ_CHECK(docx::validate_docx_output_name(*stem + "_9999.docx"));
  return 0;
}

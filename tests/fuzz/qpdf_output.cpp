// What qpdf prints, read by the PDF tools: any bytes as a page count or as
// an error text give a count that reads back the same or one of the tools'
// fixed codes, never anything else.
#include <cstdint>
#include <set>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "native_runtime/core/pdf_engine/qpdf_step.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdf_engine = native_runtime::core::pdf_engine;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto pages = pdf_engine::parse_qpdf_page_count(bytes)) {
    const std::string decoded = base::utf8_lossy(fuzz::text_of(data, size));
    std::string_view text = base::trim_unicode(decoded);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    FUZZ_CHECK(base::parse_u64(text) == *pages);
  }
  static const std::set<std::string> decrypt{"pdf-decrypt:invalid-password", "pdf-decrypt:invalid-pdf",
                                             "pdf-decrypt:decryption-failed"};
  static const std::set<std::string> encrypt{"pdf-encrypt:password-protected", "pdf-encrypt:invalid-pdf",
                                             "pdf-encrypt:encryption-failed"};
  static const std::set<std::string> compress{"pdf-compress:password-protected", "pdf-compress:invalid-pdf",
                                              "pdf-compress:compression-failed"};
  FUZZ_CHECK(decrypt.contains(pdf_engine::classify_qpdf_failure(bytes, pdf_engine::QpdfTool::Decrypt)));
  FUZZ_CHECK(encrypt.contains(pdf_engine::classify_qpdf_failure(bytes, pdf_engine::QpdfTool::Encrypt)));
  FUZZ_CHECK(compress.contains(pdf_engine::classify_compress_failure(bytes)));
  pdf_engine::QpdfOutput output;
  output.stdout_bytes = os::SecretBytes(bytes);
  output.stderr_bytes = os::SecretBytes(bytes);
  auto counted = pdf_engine::read_compress_page_count(output);
  FUZZ_CHECK(counted ? *counted > 0 : counted.error() == "pdf-compress:invalid-pdf");
  return 0;
}

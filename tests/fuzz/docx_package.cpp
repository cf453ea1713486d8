// A Word package as it reaches the PDF-to-Word check, read from memory
// through the same Env file interface a session's partial file is read by.
// The answer is one of the check's three codes, the same twice, and a
// package accepted holds the four required parts.
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/pdf/docx_write/docx_package.h"

namespace {

class MemoryFile : public os::ReadableFile {
 public:
  explicit MemoryFile(std::string_view bytes) : bytes_(bytes) {}
  os::OsResult<std::size_t> read_some(std::span<char> buffer) override {
    auto got = read_at(at_, buffer);
    if (got) at_ += *got;
    return got;
  }
  os::OsResult<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }
  os::OsResult<std::uint64_t> size() override { return bytes_.size(); }

 private:
  std::string_view bytes_;
  std::uint64_t at_ = 0;
};

bool holds_required_parts(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (!zip) {
    if (source) zip_source_free(source);
    return false;
  }
  bool all = true;
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml"}) {
    all = all && zip_name_locate(zip, name, ZIP_FL_ENC_RAW) >= 0;
  }
  zip_discard(zip);
  return all;
}

std::string answer(std::string_view bytes) {
  MemoryFile file(bytes);
  const auto checked = native_runtime::pdf::docx_write::check_docx_package(file);
  return checked ? "" : checked.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const std::string first = answer(bytes);
  FUZZ_CHECK(first.empty() || first == "pdf-to-word:output-invalid" || first == "pdf-to-word:output-large");
  FUZZ_CHECK(answer(bytes) == first);
  if (first.empty()) FUZZ_CHECK(holds_required_parts(bytes));
  return 0;
}

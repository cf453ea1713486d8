// The destination header of a raw-body output, as the page sends it: an
// accepted header is canonical Base64 of a JSON destination within the
// limits, and the same destination written back is accepted as the same.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/core/file_commands/binary_output.h"
#include "payload/base64.h"
#include "payload/write.h"

namespace fc = native_runtime::core::file_commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view header = fuzz::text_of(data, size);
  auto metadata = fc::validate_output_metadata(header, 1 + size % 4);
  if (!metadata) return 0;
  FUZZ_CHECK(header.size() <= fc::kMaxOutputHeaderBytes);
  FUZZ_CHECK(payload::decode_base64_standard(header).has_value());
  const std::string json = payload::to_json(*metadata);
  const std::string again = payload::encode_base64_standard(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  if (again.size() <= fc::kMaxOutputHeaderBytes) {
    auto reread = fc::validate_output_metadata(again, 1);
    FUZZ_CHECK(reread && reread->directory == metadata->directory && reread->file_name == metadata->file_name);
  }
  FUZZ_CHECK(!fc::validate_output_metadata(header, 0));
  return 0;
}

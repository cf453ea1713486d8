/*
 * Takes a file body and its encoded destination, checks both, and writes the file under a free
 * name on a blocking thread. The checks run first on the caller's thread, so a refused request
 * never copies the body. The caller waits for the job and gets the writer's result or an error
 * text.
 */
#include "native_runtime/core/file_commands/binary_output.h"

#include "base/runtime.h"
#include "native_runtime/core/file_commands/unique_output.h"
#include "payload/base64.h"
#include "payload/read.h"

namespace native_runtime::core::file_commands {

base::Result<BinaryOutputMetadata> validate_output_metadata(std::string_view header, std::size_t body_length) {
  if (body_length == 0 || body_length > kMaxBinaryOutputBytes) {
    return base::fail("Output file is empty or exceeds the 512MB limit");
  }
  // Checked before decoding, so at most 8000 Base64 characters, about 6000 bytes of JSON, are ever
  // decoded.
  if (header.size() > kMaxOutputHeaderBytes) return base::fail("Output path is too long");
  auto json = payload::decode_base64_standard(header);
  if (!json) return base::fail("Invalid output metadata");
  auto metadata = payload::from_text<BinaryOutputMetadata>(
      std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
  if (!metadata) return base::fail("Invalid output metadata");
  return std::move(*metadata);
}

base::Result<std::string> write_unique_file_binary(base::Runtime& runtime, os::Env& env, std::string_view header,
                                                   std::span<const std::uint8_t> body) {
  auto metadata = validate_output_metadata(header, body.size());
  if (!metadata) return base::fail(std::move(metadata.error()));
  // The job borrows env by reference, which holds only because join waits here before the function
  // returns.
  auto written = runtime
                     .spawn_blocking([&env, destination = std::move(*metadata),
                                      bytes = std::vector<std::uint8_t>(body.begin(), body.end())] {
                       return write_unique_file_bytes(env, destination.directory, destination.file_name, bytes);
                     })
                     .join();
  if (!written) return base::fail(std::string(kCannotFinishOutput));
  return std::move(*written);
}

}  // namespace native_runtime::core::file_commands

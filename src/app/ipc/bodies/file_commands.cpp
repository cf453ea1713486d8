// Bodies of the generic file commands: exists_path, get_file_size, read_file_bytes, read_file_bytes_limited,
// write_file_bytes, write_file_chunk.
#include "native_runtime/core/file_commands/file_commands.h"

#include "app/ipc/bodies/desktop_services.h"

namespace app::ipc::bodies {

namespace fc = ::native_runtime::core::file_commands;

base::Result<bool> exists_path(os::Env& env, const std::string& path) { return fc::exists_path(env, path); }

base::Result<std::uint64_t> get_file_size(os::Env& env, const std::string& path) {
  return fc::get_file_size(env, path);
}

// Answered as raw bytes: a file of 500 MB would be about 2 GB as a JSON array.
base::Result<BinaryAnswer> read_file_bytes(os::Env& env, const std::string& path) {
  auto bytes = fc::read_file_bytes(env, path);
  if (!bytes) return base::fail(std::move(bytes.error()));
  return BinaryAnswer{std::move(*bytes)};
}

// Answered as raw bytes, like read_file_bytes.
base::Result<BinaryAnswer> read_file_bytes_limited(os::Env& env, const std::string& path, std::uint64_t max_bytes) {
  auto bytes = fc::read_file_bytes_limited(env, path, max_bytes);
  if (!bytes) return base::fail(std::move(bytes.error()));
  return BinaryAnswer{std::move(*bytes)};
}

base::Status write_file_bytes(os::Env& env, const std::string& path, const Bytes& bytes) {
  return fc::write_file_bytes(env, path, bytes);
}

base::Status write_file_chunk(os::Env& env, const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  return fc::write_file_chunk(env, path, offset, bytes);
}

}  // namespace app::ipc::bodies

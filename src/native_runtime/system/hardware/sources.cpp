/*
 * Joins a relative path to the configured root and reads it through the Env. The readers are
 * stacked: number() parses what text() trims, and text() trims what bytes() read, so a failed read
 * passes up the chain as none.
 */
#include "native_runtime/system/hardware/sources.h"

#include <algorithm>

#include "base/strings.h"
#include "os/env.h"

namespace native_runtime::system::hardware {

std::optional<std::string> SourceReader::bytes(std::string_view relative, std::size_t max_bytes) const {
  auto read = env_.read_file(path(relative), max_bytes, os::Follow::Yes);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// No limit is passed on, so text() and number() read under the default cap of 64 * 1024 bytes.
std::optional<std::string> SourceReader::text(std::string_view relative) const {
  auto read = bytes(relative);
  if (!read) return std::nullopt;
  return std::string(base::trim_ascii(*read));
}

std::optional<std::uint64_t> SourceReader::number(std::string_view relative) const {
  auto read = text(relative);
  if (!read) return std::nullopt;
  return base::parse_u64(*read);
}

bool SourceReader::exists(std::string_view relative) const {
  return env_.file_info(path(relative), os::Follow::No).has_value();
}

std::optional<std::vector<std::string>> SourceReader::list(std::string_view relative) const {
  auto names = env_.list_directory(path(relative));
  if (!names) return std::nullopt;
  // Sorting keeps the answer independent of the order in which the folder is listed.
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

}  // namespace native_runtime::system::hardware

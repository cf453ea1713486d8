#pragma once
// The check of a part file that may already hold the whole download.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace platform::dependency_download {

// True when the part file is a plain file of exactly `expected_size` bytes
// whose digest matches; false when it is absent, of another length (left
// alone), or failed the digest (then deleted). A directory, a symbolic link or
// anything else that is not a plain file, or an unreadable entry, is
// "dependency-download:storage"; a digest job that faults is
// "dependency-download:verify". The digest runs on the blocking pool.
base::Result<bool> finish_dependency_download(const std::filesystem::path& part_path, std::string_view expected_digest,
                                              std::uint64_t expected_size);

}  // namespace platform::dependency_download

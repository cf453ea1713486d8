#pragma once
// SHA-256 checks of downloaded files. Neither reads the whole file into memory.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::dependency_download {

// The file's SHA-256 as 64 lower-case hexadecimal characters, read in 1 MiB
// blocks. Errors: "Cannot open model file: <os text>", "Cannot read model file: <os text>".
base::Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Reads in 64 KiB blocks and compares byte for byte with `expected`. A match
// gives true; a mismatch deletes the file and gives false. Failures to open,
// read or delete are "dependency-download:storage".
base::Result<bool> verify_file_digest(const std::filesystem::path& path, std::string_view expected);

// 64 lower-case hexadecimal characters, not all zero (the placeholder form).
bool is_usable_sha256(std::string_view digest);

}  // namespace platform::dependency_download

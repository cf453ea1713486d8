#pragma once
// Transitional: the process-environment forms of the folder, replacement and
// protection calls, over one SystemEnv, while callers move to an Env of
// their own. Removed once none is left.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "os/fd.h"
#include "os/protect.h"

namespace os {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> local_app_data_dir();
std::optional<std::filesystem::path> config_home_dir();
std::filesystem::path program_data_dir();
std::optional<std::filesystem::path> documents_dir();
std::optional<std::filesystem::path> downloads_dir();
std::filesystem::path temp_dir();
base::Result<std::filesystem::path> executable_path();
base::Result<std::filesystem::path> executable_dir();
base::Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                                     unsigned mode = 0644);
base::Result<std::filesystem::path> protection_key_path();
base::Result<SecretBytes> protect_data(std::span<const std::uint8_t> plaintext);
base::Result<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob);

}  // namespace os

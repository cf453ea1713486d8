#pragma once
// The user's AI provider key, kept only in "ai-api-key.dpapi" in the product
// data folder: the magic "PVDPAPI1" followed by the key's protected blob.
// Nothing is cached; every buffer that held the key or its blob is zeroed
// before it is released, and no key text ever reaches a log or an error. The
// file is read and replaced through the caller's Env.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::core::protected_key {

inline constexpr std::string_view kAiApiKeyFileName = "ai-api-key.dpapi";
inline constexpr std::string_view kProtectedKeyMagic = "PVDPAPI1";
inline constexpr std::size_t kMaxAiApiKeyBytes = 8192;
inline constexpr std::size_t kMaxProtectedKeyFileBytes = 65536;

// 1 to 8192 UTF-8 bytes, no control character (below U+0020, U+007F to
// U+009F); otherwise "ai-api-key:invalid".
base::Status validate_ai_api_key(std::string_view key);

// The product data folder joined with "ai-api-key.dpapi".
base::Result<std::filesystem::path> ai_api_key_path(const os::Env& env);

// Body of `store_ai_api_key`: trims the key (Unicode white space), checks and
// protects it, and replaces the file through a flushed temporary
// ".ai-api-key-PID-NANOS.tmp" and a rename. `api_key` is zeroed on every path.
// "ai-api-key:invalid", "ai-api-key:protect-failed", "ai-api-key:write-failed".
base::Status store_ai_api_key(os::Env& env, std::string& api_key);

// Body of `load_ai_api_key`: the key, or none when no file is stored. Only
// the window "main" may read it ("window:main-only"). "ai-api-key:read-failed",
// "ai-api-key:invalid-storage", "ai-api-key:unprotect-failed",
// "ai-api-key:invalid".
base::Result<std::optional<std::string>> load_ai_api_key(os::Env& env, std::string_view caller_window_label);

// Body of `clear_ai_api_key`: a missing file is success; "ai-api-key:clear-failed".
base::Status clear_ai_api_key(os::Env& env);

}  // namespace native_runtime::core::protected_key

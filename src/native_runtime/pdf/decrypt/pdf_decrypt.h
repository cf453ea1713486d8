#pragma once
// `decrypt_pdf`: a copy of a PDF without encryption, made by qpdf with the
// password on its standard input, checked for its page count and published
// under a readable name beside nothing it replaces.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::pdf {

inline constexpr std::uint64_t kMaxDecryptInputBytes = 157'286'400;
inline constexpr std::uint32_t kMaxDecryptPages = 200;

// The published path (the folder as requested or defaulted, joined with the
// name) or one of the "pdf-decrypt:" codes. An empty password means none.
base::Result<std::string> decrypt_pdf(os::Env& env, const std::string& input_path, std::string_view password,
                                      const std::optional<std::string>& output_dir);

}  // namespace native_runtime::pdf

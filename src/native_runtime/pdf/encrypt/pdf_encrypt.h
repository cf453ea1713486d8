#pragma once
// PDF encryption: the `encrypt_pdf` command, which writes a 256-bit AES copy
// of a PDF through the argument file of the qpdf engine and proves it
// reopens with the user's password before publishing it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"
#include "os/protect.h"
#include "payload/pdf_permissions.h"

namespace native_runtime::pdf {

inline constexpr std::uint64_t kMaxEncryptInputBytes = 157'286'400;
inline constexpr std::uint32_t kMaxEncryptPages = 200;

// The command: the published path (the folder as requested or defaulted,
// joined with the name) or one of the "pdf-encrypt:" codes.
base::Result<std::string> encrypt_pdf(os::Env& env, const std::string& input_path, std::string_view password,
                                      const payload::PdfEncryptPermissions& permissions,
                                      const std::optional<std::string>& output_dir);

}  // namespace native_runtime::pdf

#pragma once
// PDF encryption: the owner password, the argument file that carries both
// passwords to qpdf on its standard input, and the `encrypt_pdf` command,
// which writes a 256-bit AES copy of a PDF and proves it reopens with the
// user's password before publishing it.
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

// `code` when the text holds NUL, line feed or carriage return.
base::Status reject_line_breaks(std::string_view text, std::string_view code);

// 64 lower-case hexadecimal digits from 32 random bytes, which are zeroed.
base::Result<os::SecretBytes> random_owner_password();

// The whole argument file for "qpdf @-", one argument a line, each ended by a
// line feed. The qpdf of this system reads the positional encryption form,
// so the passwords travel as the hexadecimal of their bytes under
// "--password-mode=hex-bytes" (a password starting with "-" would otherwise
// be read as an option); the key is the one the text gives in unicode mode.
base::Result<os::SecretBytes> build_qpdf_encrypt_args(const std::filesystem::path& input,
                                                      const std::filesystem::path& output,
                                                      std::string_view user_password,
                                                      std::string_view owner_password,
                                                      const payload::PdfEncryptPermissions& permissions);

// The command: the published path (the folder as requested or defaulted,
// joined with the name) or one of the "pdf-encrypt:" codes.
base::Result<std::string> encrypt_pdf(os::Env& env, const std::string& input_path, std::string_view password,
                                      const payload::PdfEncryptPermissions& permissions,
                                      const std::optional<std::string>& output_dir);

}  // namespace native_runtime::pdf

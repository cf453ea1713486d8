#pragma once
// The encryption settings that the PDF encryption and the Word conversion's
// encryption step share: the line checks, the owner password and the
// argument file that carries both passwords to qpdf on its standard input.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "os/protect.h"
#include "payload/pdf_permissions.h"

namespace native_runtime::core::pdf_engine {

// Whether the text holds NUL, line feed or carriage return.
bool holds_line_break(std::string_view text);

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

}  // namespace native_runtime::core::pdf_engine

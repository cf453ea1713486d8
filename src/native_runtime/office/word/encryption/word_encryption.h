#pragma once
// The Word batch's PDF encryption: every PDF of a batch protected with the
// user's password, the chosen permissions and a fresh owner password that
// is never kept, through qpdf with everything secret on its standard input.
// The encrypted file is verified with the user's password before it
// replaces the plain one in a single rename, so a failure never costs the
// plain PDF.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/protect.h"
#include "payload/pdf_permissions.h"

namespace os {
class Env;
}

namespace native_runtime::office::word {

inline constexpr std::uint64_t kMaxEncryptedPdfBytes = 157286400;
inline constexpr std::uint64_t kMaxEncryptedPages = 200;
inline constexpr std::string_view kEncryptedExtension = ".encrypted.pdf";

// What a batch keeps for its whole run; the password only in memory that
// is zeroed when released.
struct WordEncryptionPlan {
  os::SecretBytes password;
  payload::PdfEncryptPermissions permissions;
  std::filesystem::path qpdf_path;
};

// The password rules ("word-render:encryption-password-too-short",
// "-too-long", "-unsupported"), the printing value and content
// accessibility ("word-render:encryption-permissions"), and qpdf
// ("word-render:encryption-engine"). The password text given is zeroed.
base::Result<WordEncryptionPlan> prepare_word_encryption(os::Env& env, payload::WordEncryptionInput input);

// Encrypts the PDF at `pdf` in place through "<stem>.encrypted.pdf"; its
// page count. "word-render:encryption-pages", "word-render:encryption-failed",
// "word-render:output-too-large", "word-render:cancelled" or
// "word-render:timeout" otherwise, `pdf` untouched and no temporary left.
base::Result<std::uint64_t> encrypt_word_pdf(os::Env& env, const WordEncryptionPlan& plan,
                                             const std::filesystem::path& pdf);

// One qpdf run through the cancellable qpdf step: standard output when
// qpdf exited with 0 (empty unless captured). A stop gives
// "word-render:cancelled", the limit "word-render:timeout", everything else
// "word-render:encryption-failed". What qpdf printed is zeroed unless
// returned.
base::Result<os::SecretBytes> run_word_qpdf(os::Env& env, const std::filesystem::path& qpdf_path,
                                            const std::vector<std::string>& arguments,
                                            std::optional<std::span<const std::uint8_t>> stdin_bytes,
                                            bool capture_stdout);

}  // namespace native_runtime::office::word

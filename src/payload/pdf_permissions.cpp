/*
 * Turns permissions and passwords into qpdf options or error codes. The readers build records
 * without judging the print level; qpdf_print_permission does that when options are made.
 * qpdf_permission_options does not look at a password, while prepare_word_encryption checks
 * password and permissions together before it builds the same options.
 */
#include "payload/pdf_permissions.h"

#include "base/utf8.h"
#include "payload/command_args.h"
#include "payload/read.h"

namespace payload {

// Any string is accepted, so an unknown level such as "medium" fails later, in
// qpdf_print_permission. A number or null gives no value.
std::optional<PdfEncryptPrintingPermission> UntaggedTraits<PdfEncryptPrintingPermission>::try_read(
    const Json& value) {
  if (value.is_boolean()) return PdfEncryptPrintingPermission{value.get<bool>()};
  if (value.is_string()) return PdfEncryptPrintingPermission{value.get<std::string>()};
  return std::nullopt;
}

base::Result<PdfEncryptPermissions> read_pdf_encrypt_permissions(const Json& value) {
  return from_value<PdfEncryptPermissions>(value);
}

base::Result<WordEncryptionInput> read_word_encryption_input(const Json& value) {
  return from_value<WordEncryptionInput>(value);
}

base::Result<PdfEncryptPermissions> parse_pdf_permissions(const Json* args) {
  return read_command_arg<PdfEncryptPermissions>(args, "encrypt_pdf", "permissions");
}

// true and "highResolution" both become "full"; level names are matched with exact case.
base::Result<std::string> qpdf_print_permission(const PdfEncryptPrintingPermission& printing) {
  if (const bool* allowed = std::get_if<bool>(&printing)) return std::string(*allowed ? "full" : "none");
  const auto& level = std::get<std::string>(printing);
  if (level == "lowResolution") return std::string("low");
  if (level == "highResolution") return std::string("full");
  return base::fail("pdf-encrypt:invalid-permissions");
}

base::Result<std::vector<std::string>> qpdf_permission_options(const PdfEncryptPermissions& permissions) {
  // Printing is the one setting that can fail, and its code is passed on unchanged.
  auto print = qpdf_print_permission(permissions.printing);
  if (!print) return base::fail(print.error());
  const auto yn = [](bool allowed) { return std::string(allowed ? "y" : "n"); };
  return std::vector<std::string>{
      "--print=" + *print,
      "--extract=" + yn(permissions.copying),
      "--modify-other=" + yn(permissions.modifying),
      "--annotate=" + yn(permissions.annotating),
      "--form=" + yn(permissions.filling_forms),
      "--accessibility=" + yn(permissions.content_accessibility),
      "--assemble=" + yn(permissions.document_assembly),
  };
}

base::Status validate_pdf_password(std::string_view password) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < password.size();) {
    // Moves i forward itself, which is why the loop header has no step. The minimum counts code
    // points but the maximum counts bytes: 64 two-byte letters are already too long.
    base::next_code_point(password, i);
    ++characters;
  }
  if (characters < 8) return base::fail("pdf-encrypt:password-too-short");
  if (password.size() >= 128) return base::fail("pdf-encrypt:password-too-long");
  // The explicit length is needed because the literal starts with NUL; without it the set would be
  // empty and match nothing.
  if (password.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return base::fail("pdf-encrypt:password-unsupported");
  return {};
}

base::Result<std::vector<std::string>> prepare_word_encryption(const WordEncryptionInput& input) {
  if (auto checked = validate_pdf_password(input.password); !checked) {
    constexpr std::string_view prefix = "pdf-encrypt:";
    std::string code = checked.error();
    // "pdf-encrypt:password-too-short" becomes "word-render:encryption-password-too-short"; a code
    // without the prefix passes unchanged.
    if (code.starts_with(prefix)) code = "word-render:encryption-" + code.substr(prefix.size());
    return base::fail(std::move(code));
  }
  // Checked here first so that a bad print level gets the Word code and not the "pdf-encrypt:" one
  // from the final call.
  if (!qpdf_print_permission(input.permissions.printing)) return base::fail("word-render:encryption-permissions");
  // Switching accessibility off is refused here, although qpdf_permission_options itself would
  // accept it.
  if (!input.permissions.content_accessibility) return base::fail("word-render:encryption-permissions");
  return qpdf_permission_options(input.permissions);
}

}  // namespace payload

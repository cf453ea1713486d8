#pragma once
// What a reader of an encrypted PDF may still do, as the front end sends it,
// and the qpdf options and password checks derived from it.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace payload {

// true, false, or a level name ("lowResolution", "highResolution") kept as sent.
using PdfEncryptPrintingPermission = std::variant<bool, std::string>;

template <>
struct UntaggedTraits<PdfEncryptPrintingPermission> {
  static constexpr std::string_view name = "PdfEncryptPrintingPermission";
  static std::optional<PdfEncryptPrintingPermission> try_read(const Json& value);
};

struct PdfEncryptPermissions {
  PdfEncryptPrintingPermission printing = true;
  bool modifying = true;
  bool copying = true;
  bool annotating = true;
  bool filling_forms = true;
  bool content_accessibility = true;
  bool document_assembly = true;
};

template <>
struct RecordTraits<PdfEncryptPermissions> {
  static constexpr std::string_view name = "PdfEncryptPermissions";
  static constexpr auto fields = std::tuple{
      defaulted("printing", &PdfEncryptPermissions::printing),
      defaulted("modifying", &PdfEncryptPermissions::modifying),
      defaulted("copying", &PdfEncryptPermissions::copying),
      defaulted("annotating", &PdfEncryptPermissions::annotating),
      defaulted("fillingForms", &PdfEncryptPermissions::filling_forms),
      defaulted("contentAccessibility", &PdfEncryptPermissions::content_accessibility),
      defaulted("documentAssembly", &PdfEncryptPermissions::document_assembly)};
};

struct WordEncryptionInput {
  std::string password;
  PdfEncryptPermissions permissions;
};

template <>
struct RecordTraits<WordEncryptionInput> {
  static constexpr std::string_view name = "WordEncryptionInput";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("password", &WordEncryptionInput::password),
                                            defaulted("permissions", &WordEncryptionInput::permissions)};
};

// Object or positional array; anything else is the invalid-type error.
base::Result<PdfEncryptPermissions> read_pdf_encrypt_permissions(const Json& value);
base::Result<WordEncryptionInput> read_word_encryption_input(const Json& value);

// The required "permissions" argument of `encrypt_pdf`, with the command
// layer's texts.
base::Result<PdfEncryptPermissions> parse_pdf_permissions(const Json* args);

// "full", "low" or "none"; "pdf-encrypt:invalid-permissions" for other texts.
base::Result<std::string> qpdf_print_permission(const PdfEncryptPrintingPermission& printing);

// "--print=", "--extract=", "--modify-other=", "--annotate=", "--form=",
// "--accessibility=", "--assemble=", in this order.
base::Result<std::vector<std::string>> qpdf_permission_options(const PdfEncryptPermissions& permissions);

// At least 8 characters, fewer than 128 bytes, no NUL, line feed or carriage return.
base::Status validate_pdf_password(std::string_view password);

// The checks of the Word encryption step, with its "word-render:encryption-"
// codes; gives the qpdf options on success.
base::Result<std::vector<std::string>> prepare_word_encryption(const WordEncryptionInput& input);

}  // namespace payload

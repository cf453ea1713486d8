/*
 * Fills one zeroing buffer with the lines of a qpdf encryption run, refusing text that would
 * change how qpdf splits them. build_qpdf_encrypt_args takes both passwords as given;
 * random_owner_password can supply the owner's beforehand. Path encoding and permissions are
 * checked before any password is copied, then the lines follow in the order that qpdf's positional
 * form needs. The first step that fails decides the error code.
 */
#include "native_runtime/core/pdf_engine/qpdf_encrypt_args.h"

#include "base/hex.h"
#include "base/seams.h"
#include "base/utf8.h"
#include "os/random.h"

namespace native_runtime::core::pdf_engine {

namespace {

constexpr std::string_view kInvalidPdf = "pdf-encrypt:invalid-pdf";
constexpr std::string_view kOutputPath = "pdf-encrypt:output-path";
constexpr std::string_view kEncryptionFailed = "pdf-encrypt:encryption-failed";

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Tests fix the owner password; none: random.
base::Seam<std::optional<std::string>> fixed_owner_password{"pdf.owner-password", std::nullopt};

// Appends one line: the prefix, the value and a line feed, once the value
// (or the fixed line itself) is free of line breaks.
base::Status append_line(os::SecretBytes& file, std::string_view prefix, std::string_view value,
                         std::string_view code) {
  // With an empty value the prefix is the whole line and is what gets checked; otherwise only the
  // value is.
  if (auto checked = reject_line_breaks(value.empty() ? prefix : value, code); !checked) return checked;
  file.append(prefix);
  file.append(value);
  file.append(std::string_view("\n"));
  return {};
}

// An empty password still gives a line, which keeps the arguments after it in their positions.
void append_hex_line(os::SecretBytes& file, std::string_view secret) {
  for (unsigned char c : secret) {
    // c is unsigned so that a byte such as 0xE9 shifts to 14 and not to a negative number.
    const char digits[2] = {base::hex_digit(c >> 4), base::hex_digit(c)};
    file.append(std::string_view(digits, 2));
  }
  file.append(std::string_view("\n"));
}

}  // namespace

bool holds_line_break(std::string_view text) {
  // The length 3 is needed: built from the literal alone, the view would stop at the leading NUL
  // and match nothing.
  return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

base::Status reject_line_breaks(std::string_view text, std::string_view code) {
  if (holds_line_break(text)) return fail_with(code);
  return {};
}

base::Result<os::SecretBytes> random_owner_password() {
  if (auto fixed = fixed_owner_password.get()) return os::SecretBytes(std::string_view(*fixed));
  os::SecretBytes random(32);
  if (!os::fill_random(std::span(random.data(), random.size()))) return fail_with(kEncryptionFailed);
  os::SecretBytes text;
  text.resize(64);
  char* out = reinterpret_cast<char*>(text.data());
  for (std::size_t i = 0; i < random.size(); ++i) {
    // Byte i fills digits 2i and 2i + 1: a byte 0x3f at i = 1 puts '3' at index 2 and 'f' at index
    // 3.
    out[2 * i] = base::hex_digit(random.data()[i] >> 4);
    out[2 * i + 1] = base::hex_digit(random.data()[i]);
  }
  random.clear();
  return text;
}

base::Result<os::SecretBytes> build_qpdf_encrypt_args(const std::filesystem::path& input,
                                                      const std::filesystem::path& output,
                                                      std::string_view user_password,
                                                      std::string_view owner_password,
                                                      const payload::PdfEncryptPermissions& permissions) {
  const std::string& input_text = input.native();
  const std::string& output_text = output.native();
  if (!base::is_valid_utf8(input_text)) return fail_with(kInvalidPdf);
  if (!base::is_valid_utf8(output_text)) return fail_with(kOutputPath);
  // The display form of a path here is the path itself.
  auto options = payload::qpdf_permission_options(permissions);
  if (!options) return base::fail(options.error());

  // Reserved once: every line fits without growing (the hex doubles both passwords).
  os::SecretBytes file(2 * (user_password.size() + owner_password.size()) + input_text.size() + output_text.size() +
                       512);
  // Back to length zero, so that the first append lands at the start and not behind the reserved
  // bytes.
  file.resize(0);
  file.append(std::string_view("--warning-exit-0\n--password-mode=hex-bytes\n"));
  if (auto ok = append_line(file, "--encrypt", {}, kEncryptionFailed); !ok) return base::fail(ok.error());
  // Hexadecimal could carry a line break, so this is a rule about the password itself and has to
  // come before the encoding.
  if (auto ok = reject_line_breaks(user_password, "pdf-encrypt:password-unsupported"); !ok) return base::fail(ok.error());
  append_hex_line(file, user_password);
  if (auto ok = reject_line_breaks(owner_password, kEncryptionFailed); !ok) return base::fail(ok.error());
  append_hex_line(file, owner_password);
  if (auto ok = append_line(file, "256", {}, kEncryptionFailed); !ok) return base::fail(ok.error());
  for (const std::string& option : *options) {
    const std::size_t equals = option.find('=');
    // "--x=y" splits into "--x=" and "y"; without an equals sign npos + 1 wraps to 0, so the whole
    // option becomes the checked value.
    if (auto ok = append_line(file, option.substr(0, equals + 1), option.substr(equals + 1),
                              "pdf-encrypt:invalid-permissions");
        !ok) {
      return base::fail(ok.error());
    }
  }
  if (auto ok = append_line(file, "--", {}, kEncryptionFailed); !ok) return base::fail(ok.error());
  // append_line would accept an empty path and write a blank line, so emptiness is caught here.
  if (input_text.empty()) return fail_with(kInvalidPdf);
  if (auto ok = append_line(file, {}, input_text, kInvalidPdf); !ok) return base::fail(ok.error());
  if (output_text.empty()) return fail_with(kOutputPath);
  if (auto ok = append_line(file, {}, output_text, kOutputPath); !ok) return base::fail(ok.error());
  return file;
}

}  // namespace native_runtime::core::pdf_engine

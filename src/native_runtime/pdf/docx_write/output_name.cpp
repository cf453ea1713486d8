/*
 * Vets the file name requested for a Word document and gives back its stem, which publishing later
 * uses to build numbered names. The checks run from the cheapest, extension and length, to the
 * stem's last character, its code points and finally its device name; the first that fails refuses
 * the whole name with the same code.
 */
#include "base/text_checks.h"
#include "base/utf8.h"
#include "native_runtime/pdf/docx_write/errors.h"
#include "native_runtime/pdf/docx_write/pdf_to_word_sessions.h"

namespace native_runtime::pdf::docx_write {

namespace {

constexpr std::string_view kExtension = ".docx";
// One stem byte plus the five of ".docx", so the stem is never empty and stem.back() below is
// defined.
constexpr std::size_t kMinNameBytes = 6;
constexpr std::size_t kMaxNameBytes = 405;

bool refused_character(char32_t c) {
  if (base::is_control_character(c)) return true;
  for (const char reserved : std::string_view("<>:\"/\\|?*")) {
    if (c == static_cast<char32_t>(reserved)) return true;
  }
  return false;
}

// CON, PRN, AUX, NUL, and COM or LPT with one digit, in any case.
bool reserved_device_name(std::string_view base) {
  std::string upper(base);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

}  // namespace

base::Result<std::string> validate_docx_output_name(std::string_view file_name) {
  const auto refuse = [] { return base::fail(std::string(kOutputName)); };
  if (!file_name.ends_with(kExtension) || file_name.size() < kMinNameBytes || file_name.size() > kMaxNameBytes) {
    return refuse();
  }
  const std::string_view stem = file_name.substr(0, file_name.size() - kExtension.size());
  if (stem.back() == ' ' || stem.back() == '.') return refuse();
  for (std::size_t at = 0; at < stem.size();) {
    if (refused_character(base::next_code_point(stem, at))) return refuse();
  }
  // Only the part before the first dot counts: "con.v2.docx" has the stem "con.v2" and the base
  // "con", and is refused. A stem starting with a dot has an empty base and skips this test.
  const std::string_view base = stem.substr(0, stem.find('.'));
  if (!base.empty() && reserved_device_name(base)) return refuse();
  return std::string(stem);
}

}  // namespace native_runtime::pdf::docx_write

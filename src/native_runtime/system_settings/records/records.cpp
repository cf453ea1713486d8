/*
 * Writes a 16-byte identifier as text, high nibble first, with a hyphen before bytes 4, 6, 8 and
 * 10.
 */
#include "native_runtime/system_settings/records/records.h"

namespace native_runtime::system_settings {

std::string scheme_id_text(const SchemeGuid& guid) {
  constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kUpper[guid[i] >> 4];
    out += kUpper[guid[i] & 0xF];
  }
  return out;
}

}  // namespace native_runtime::system_settings

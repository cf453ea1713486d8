/*
 * Turns the stored bytes of an archive entry's name into UTF-8 text and recognises the names of
 * JPEG media. Valid UTF-8, plain ASCII included, is kept byte for byte, and only other names go
 * through the converter.
 */
#include <iconv.h>

#include <memory>
#include <string>

#include "base/utf8.h"
#include "native_runtime/pdf/docx_write/docx_package.h"

namespace native_runtime::pdf::docx_write {

namespace {

struct IconvClose {
  void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

// Code page 437 through the C library's converter; every byte has a
// character there, so only a missing converter fails (invalid sequences
// then stand as U+FFFD).
std::string from_code_page_437(std::string_view bytes) {
  const iconv_t opened = iconv_open("UTF-8", "IBM437");
  // iconv_open reports failure as -1 and not as null, so this test must come before the handle
  // gets an owner that would close it.
  if (opened == reinterpret_cast<iconv_t>(-1)) return base::utf8_lossy(bytes);
  const std::unique_ptr<void, IconvClose> handle(opened);
  std::string in(bytes);
  // No character of the code page needs more than three UTF-8 bytes, so the output cannot run out
  // of room.
  std::string out(bytes.size() * 3, '\0');
  char* from = in.data();
  std::size_t from_left = in.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  if (iconv(opened, &from, &from_left, &to, &to_left) == static_cast<std::size_t>(-1)) {
    return base::utf8_lossy(bytes);
  }
  // Cuts off the unused tail.
  out.resize(out.size() - to_left);
  return out;
}

}  // namespace

std::string docx_entry_name(std::string_view stored) {
  if (base::is_valid_utf8(stored)) return std::string(stored);
  return from_code_page_437(stored);
}

bool is_docx_media_entry(std::string_view lower) {
  constexpr std::string_view prefix = "word/media/";
  if (!lower.starts_with(prefix)) return false;
  const std::string_view rest = lower.substr(prefix.size());
  if (rest.find('/') != std::string_view::npos || rest.size() < 4) return false;
  return rest.ends_with(".jpg") || (rest.size() >= 5 && rest.ends_with(".jpeg"));
}

}  // namespace native_runtime::pdf::docx_write

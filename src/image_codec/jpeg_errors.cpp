/*
 * Turns a fatal libjpeg error into a stored message and a jump to the caller's setjmp, which must
 * be armed before libjpeg is called.
 */
#include "image_codec/jpeg_errors.h"

namespace image_codec::jpeg_detail {

namespace {

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  char text[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, text);
  // Copied before the jump, because text belongs to this frame.
  manager->message = text;
  std::longjmp(manager->jump, 1);
}

void on_message(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* install(ErrorManager& manager) {
  jpeg_std_error(&manager.base);
  manager.base.error_exit = on_error;
  manager.base.output_message = on_message;
  return &manager.base;
}

}  // namespace image_codec::jpeg_detail

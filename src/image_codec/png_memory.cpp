/*
 * Creates libpng read and write structs with shared callbacks: an error leaves its text in the
 * caller's ErrorSink, which must outlive the struct.
 */
#include "image_codec/png_memory.h"

#include <csetjmp>
#include <new>

namespace image_codec::png_detail {

namespace {

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink != nullptr) sink->message = message != nullptr ? message : "unknown error";
  // Control lands at the caller's setjmp point, so C++ objects created in between must not rely on
  // their destructors.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

png_voidp allocate(png_structp, png_alloc_size_t size) { return ::operator new(size, std::nothrow); }
void release(png_structp, png_voidp pointer) { ::operator delete(pointer); }

}  // namespace

png_structp create_read(ErrorSink& sink) {
  return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning, nullptr, allocate, release);
}

png_structp create_write(ErrorSink& sink) {
  return png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning, nullptr, allocate, release);
}

}  // namespace image_codec::png_detail

#pragma once
// Inside this library only. libpng set up the one way both directions use it:
// errors as messages that end the call through longjmp, no warnings printed,
// allocations through the C++ allocator so every byte a decode takes is
// counted the same way.
#include <png.h>

#include <string>

namespace image_codec::png_detail {

struct ErrorSink {
  std::string message;
};

png_structp create_read(ErrorSink& sink);
png_structp create_write(ErrorSink& sink);

}  // namespace image_codec::png_detail

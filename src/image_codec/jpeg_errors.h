#pragma once
// Inside this library only. libjpeg errors as messages that end the call
// through longjmp; warnings (corrupt but readable data) are neither printed
// nor fatal.
#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace image_codec::jpeg_detail {

struct ErrorManager {
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
  std::string message;
};

// Installs the handlers on `manager` and returns its base for cinfo.err.
jpeg_error_mgr* install(ErrorManager& manager);

}  // namespace image_codec::jpeg_detail

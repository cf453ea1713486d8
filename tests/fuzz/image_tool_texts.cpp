// The texts the image tools take from the page: input path texts (the names
// messages and outputs are made of), the background colour RRGGBBAA and the
// conversion target's name, the output base name and format of the editing
// tools, and the free-memory line of /proc/meminfo. Names are pieces of the path without a separator,
// always valid UTF-8 where they are shown; a colour that reads writes back to
// digits that read as the same colour; a checked base name checks again to
// itself and holds no separator.
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "native_runtime/image/outputs/edited_output.h"
#include "native_runtime/image/image_conversion.h"
#include "native_runtime/image/outputs/image_writers.h"
#include "native_runtime/image/outputs/numbered_output.h"
#include "native_runtime/image/outputs/path_names.h"
#include "native_runtime/image/pixel_budget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  namespace image = native_runtime::image;

  if (const auto last = image::last_path_component(text)) {
    FUZZ_CHECK(!last->empty() && last->find('/') == std::string_view::npos && *last != "." && *last != "..");
    FUZZ_CHECK(text.find(*last) != std::string_view::npos);
  }
  FUZZ_CHECK(base::is_valid_utf8(image::input_display_name(text)));
  FUZZ_CHECK(base::is_valid_utf8(image::batch_file_name(text)));
  const std::string stem = image::batch_file_stem(text);
  FUZZ_CHECK(base::is_valid_utf8(stem) && stem.find('/') == std::string::npos);
  if (const auto extension = image::lower_case_extension(text)) {
    FUZZ_CHECK(base::is_valid_utf8(*extension));
    for (char c : *extension) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }

  if (const auto colour = image::parse_rgba_hex(text)) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%02X%02X%02X%02X", colour->red, colour->green, colour->blue, colour->alpha);
    const auto again = image::parse_rgba_hex(digits);
    FUZZ_CHECK(again && again->red == colour->red && again->green == colour->green && again->blue == colour->blue &&
               again->alpha == colour->alpha);
  }

  if (const auto target = image::conversion_target(text)) {
    FUZZ_CHECK(target->extension.size() >= 4 && target->extension.size() <= 5 && target->extension[0] == '.');
  }
  if (const auto name = image::validate_output_base_name(text)) {
    FUZZ_CHECK(base::is_valid_utf8(*name) && !name->empty() && name->find('/') == std::string::npos);
    FUZZ_CHECK(name->back() != '.' && name->back() != ' ');
    FUZZ_CHECK(image::validate_output_base_name(*name) == name);
  }
  if (const auto format = image::parse_edited_image_format(text)) {
    FUZZ_CHECK(image::parse_edited_image_format(image::edited_format_label(*format)) == format);
  }
  const auto budget = image::pixel_budget_for(image::mem_available_bytes(text));
  FUZZ_CHECK(budget >= image::kMinPixelBudget && budget <= image::kMaxPixelBudget);
  return 0;
}

#pragma once
// The two refusals of the Word package checks.
#include <string_view>

namespace native_runtime::pdf::docx_fonts {

inline constexpr std::string_view kOutputInvalid = "pdf-to-word:output-invalid";
inline constexpr std::string_view kOutputLarge = "pdf-to-word:output-large";

}  // namespace native_runtime::pdf::docx_fonts

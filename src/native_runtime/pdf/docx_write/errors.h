/*
 * Gathers the refusal texts of the tool in one namespace; the two package refusals are the
 * constants of docx_fonts themselves, so a font failure and a package failure read the same to a
 * caller.
 */
#pragma once
// The refusals of the PDF-to-Word tool.
#include <string_view>

#include "native_runtime/pdf/docx_fonts/errors.h"

namespace native_runtime::pdf::docx_write {

using docx_fonts::kOutputInvalid;
using docx_fonts::kOutputLarge;
inline constexpr std::string_view kOutputPath = "pdf-to-word:output-path";
inline constexpr std::string_view kOutputName = "pdf-to-word:output-name";
inline constexpr std::string_view kSession = "pdf-to-word:session";
inline constexpr std::string_view kCancelled = "pdf-to-word:cancelled";
inline constexpr std::string_view kBusy = "pdf-to-word:busy";
inline constexpr std::string_view kPermission = "pdf-to-word:permission";

}  // namespace native_runtime::pdf::docx_write

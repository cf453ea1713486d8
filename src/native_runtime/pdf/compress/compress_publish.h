#pragma once
// Publishing a compressed PDF: the temporary file qpdf wrote moved under the
// requested name by the move that never replaces, shared with PDF enhance.
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/pdf/output/pdf_output_files.h"

namespace native_runtime::pdf {

// Moves the temporary file into its folder under `output_name` (or its stem
// with "_1" .. "_9999"), never replacing anything; the published path, or
// the publisher's "pdf-compress:" error.
base::Result<std::string> publish_compressed_pdf(PdfTempOutput& temp, std::string_view output_name);

// Every file-system failure of the write session.
inline std::string pdf_compress_output_path_error() { return "pdf-compress:output-path"; }

}  // namespace native_runtime::pdf

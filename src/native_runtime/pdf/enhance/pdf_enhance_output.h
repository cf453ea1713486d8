#pragma once
// Finishing a PDF the front end built and streamed in: the session is taken
// out of its table, the file checked by qpdf (structure, then the expected
// page count) and moved into its folder under a free name. Every failure
// deletes the partial file. The move that never replaces is shared with
// the PDF compression.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/file_commands/output_sessions.h"
#include "os/env.h"

namespace native_runtime::pdf::enhance {

// Moves `from` of `folder` (whose path is `folder_path`) to the requested
// name's stem + ".pdf", else + "_1.pdf" .. "_9999.pdf", never replacing
// anything: the published path, or "pdf-enhance:output-path" when the name
// is refused, every name is taken, or a move fails for another reason.
base::Result<std::string> resolve_pdf_enhance_output(os::Folder& folder, std::string_view from,
                                                     const std::filesystem::path& folder_path,
                                                     std::string_view requested_name);

// The command: the published path or "pdf-enhance:enhancement-failed" /
// "pdf-enhance:output-path".
base::Result<std::string> finalize_pdf_enhance_write(os::Env& env, core::file_commands::OutputSessions& sessions,
                                                     std::uint64_t session_id);

}  // namespace native_runtime::pdf::enhance

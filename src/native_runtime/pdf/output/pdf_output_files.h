#pragma once
// The files the PDF tools make: qpdf writes into a hidden name in the output
// folder, the result is checked, and it is then published under a readable
// name that never replaces anything (the name, then "_1" up to "_9999").
// The input is never touched.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "os/env.h"
#include "os/outputs.h"

namespace native_runtime::pdf {

enum class PdfTool { Encrypt, Decrypt, Compress };

// One of the tools' fixed error codes as a failed result.
inline std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// "PDF_Encrypt", "PDF_Decrypt", "PDF_Compress".
std::string_view pdf_tool_folder_segment(PdfTool tool);
// "_encrypted.pdf", "_decrypted.pdf", "_compressed.pdf".
std::string_view pdf_output_suffix(PdfTool tool);
// The one failure code of the output operations of a tool.
std::string_view pdf_output_failure_code(PdfTool tool);

// Shared by every tool's temporary names; the value read before the
// increment is the one used.
inline std::atomic<std::uint64_t> pdf_temp_name_counter{0};

// The requested folder unchanged, else Documents/PlovArix/<segment> (a
// relative "PlovArix/<segment>" when Documents is unknown). Never fails.
std::filesystem::path pdf_tool_output_dir(os::Env& env, PdfTool tool, const std::optional<std::string>& requested);

// The input's stem (or "document"), with the characters names cannot hold
// turned into "_", trimmed, without trailing dots and blanks, and the
// tool's suffix: "report.PDF" -> "report_encrypted.pdf".
std::string pdf_output_file_name(PdfTool tool, std::string_view input_path);

// The stem of a path's last component as a path library gives it ("a.tar"
// of "x/a.tar.pdf", ".notes" of ".notes"); none for a root, "." or "..".
std::optional<std::string_view> path_file_stem(std::string_view path);
// Whether the last component's extension is "pdf" in any letter case.
bool has_pdf_extension(std::string_view path);

// A hidden ".plovarix-<tool>-<pid>-<nanos>-<counter>.pdf" in the folder,
// already made (empty, 0600, never through a link) so that nothing else can
// take the name before qpdf writes it. Removed when dropped unless published.
struct PdfTempOutput {
  os::StagedFile staged;
  std::filesystem::path path;  // in the opened folder: what qpdf is given
};

// Up to 100 names; a name is free when nothing, not even a dangling link,
// stands there. The tool's failure code when none can be made.
base::Result<PdfTempOutput> pdf_temp_output_path(os::Env& env, const core::data_folder::GatedFolder& folder,
                                                 PdfTool tool);

// Links the temporary file under `output_name` (or its stem + "_n.pdf")
// and removes the hidden name; the answer is `folder_text` joined with the
// name used. A name is taken when anything stands there; any other failure
// ends the search. The tool's failure code on every failure.
base::Result<std::string> publish_pdf_output(PdfTempOutput& temp, std::string_view folder_text,
                                             std::string_view output_name, PdfTool tool);

}  // namespace native_runtime::pdf

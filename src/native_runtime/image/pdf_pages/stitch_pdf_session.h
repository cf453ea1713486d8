#pragma once
// Stitched pages on their way to a PDF: the front end renders each page as a
// PNG and stores it here, in a private session folder under the temporary
// folder, until it has built the PDF and discards the session.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kStitchPdfRootName = "plovarix-image-stitch-pdf";
inline constexpr std::string_view kStitchPdfSessionCreateFailed = "image-stitch:pdf-session-create-failed";
inline constexpr std::string_view kStitchPdfInvalidSession = "image-stitch:invalid-pdf-session";
inline constexpr std::string_view kStitchPdfInvalidPage = "image-stitch:invalid-pdf-page";
inline constexpr std::string_view kStitchPdfPageWriteFailed = "image-stitch:pdf-page-write-failed";
inline constexpr std::string_view kStitchPdfSessionCleanupFailed = "image-stitch:pdf-session-cleanup-failed";
inline constexpr std::uint32_t kMaxStitchPdfPages = 100;
inline constexpr std::size_t kMaxStitchPdfPageBytes = 20 * 1024 * 1024;
inline constexpr std::uint64_t kMaxStitchPdfPagePixels = 160'000'000;

struct StitchPdfSession {
  std::string session_id;
  std::string directory;  // root/id as joined
};

// <temp>/plovarix-image-stitch-pdf
std::filesystem::path stitch_pdf_sessions_root(const os::Env& env);

base::Result<StitchPdfSession> create_image_stitch_pdf_session(os::Env& env);
// The canonical session folder, or "image-stitch:invalid-pdf-session".
base::Result<std::filesystem::path> resolve_stitch_pdf_session_dir(os::Env& env, std::string_view session_id);
// Stores page_NNNN.png; the page's path.
base::Result<std::string> write_image_stitch_pdf_page_file(os::Env& env, std::string_view session_id,
                                                           std::uint32_t page_number,
                                                           std::span<const std::uint8_t> bytes);
base::Status remove_image_stitch_pdf_session(os::Env& env, std::string_view session_id);
void purge_image_stitch_pdf_sessions(os::Env& env);

}  // namespace native_runtime::image

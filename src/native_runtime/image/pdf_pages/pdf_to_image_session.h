#pragma once
// The pages of a PDF-to-image export before it runs: the front end renders
// each chosen page as a PNG and stores it in a private session folder under
// the temporary folder; the export reads them from there. Also the read of
// the source PDF the front end renders from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kPdfToImageRootName = "plovarix-pdf-to-image";
inline constexpr std::string_view kPdfToImageSessionCreateFailed = "pdf-to-image:session-create-failed";
inline constexpr std::string_view kPdfToImageInvalidSession = "pdf-to-image:invalid-session";
inline constexpr std::string_view kPdfToImageSessionCleanupFailed = "pdf-to-image:session-cleanup-failed";
inline constexpr std::string_view kPdfToImageInvalidPageName = "pdf-to-image:invalid-page-name";
inline constexpr std::string_view kPdfToImageInvalidPage = "pdf-to-image:invalid-page";
inline constexpr std::string_view kPdfToImageDuplicatePage = "pdf-to-image:duplicate-page";
inline constexpr std::string_view kPdfToImageTooManyPages = "pdf-to-image:too-many-pages";
inline constexpr std::string_view kPdfToImageSessionTooLarge = "pdf-to-image:session-too-large";
inline constexpr std::string_view kPdfToImagePageWriteFailed = "pdf-to-image:page-write-failed";
inline constexpr std::string_view kPdfToImageInvalidPdf = "pdf-to-image:invalid-pdf";
inline constexpr std::string_view kPdfToImagePdfTooLarge = "pdf-to-image:pdf-too-large";

inline constexpr std::uint32_t kMaxPdfImagePageNumber = 10000;
inline constexpr std::size_t kMaxPdfImagePageBytes = 192 * 1024 * 1024;
inline constexpr std::uint32_t kMaxPdfImagePageSide = 16384;
inline constexpr std::uint64_t kMaxPdfImagePagePixels = 40'000'000;
inline constexpr std::uint64_t kMaxPdfImageSessionFiles = 200;
inline constexpr std::uint64_t kMaxPdfImageSessionBytes = 2ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kMinPdfSourceBytes = 5;
inline constexpr std::uint64_t kMaxPdfSourceBytes = 150ull * 1024 * 1024;
inline constexpr std::size_t kPdfMarkerWindow = 1024;

struct PdfToImageSessionInfo {
  std::string session_id;
  std::string directory;  // root/id as joined
};

struct PdfToImagePage {
  std::uint32_t page_number = 0;
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t byte_length = 0;
};

// <temp>/plovarix-pdf-to-image
std::filesystem::path pdf_to_image_sessions_root(const os::Env& env);

// The page number of "page_NNNNN.png" (exactly five digits, 1 to 10000).
std::optional<std::uint32_t> pdf_image_page_number(std::string_view file_name);

base::Result<PdfToImageSessionInfo> create_pdf_to_image_session(os::Env& env);
// The canonical session folder, or "pdf-to-image:invalid-session".
base::Result<std::filesystem::path> resolve_pdf_to_image_session(os::Env& env, std::string_view session_id);
// Succeeds for a well-formed id whose folder is not there.
base::Status remove_pdf_to_image_session(os::Env& env, std::string_view session_id);
void purge_pdf_to_image_sessions(os::Env& env);

base::Result<PdfToImagePage> write_pdf_to_image_page(os::Env& env, std::string_view session_id,
                                                     std::string_view file_name, std::span<const std::uint8_t> bytes);

// The whole file, when it is a regular file (not a link) named *.pdf of 5 to
// 150 MiB with "%PDF-" in its first 1024 bytes.
base::Result<std::vector<std::uint8_t>> read_pdf_to_image_source(os::Env& env, std::string_view path);

}  // namespace native_runtime::image

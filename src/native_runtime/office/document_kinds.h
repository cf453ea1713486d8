#pragma once
// The fixed table of file kinds (extensions, lower case, no dot) that the
// tools recognise: documents, images, audio, video and archives. The duplicate
// scan's type filter is built from it.
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"

namespace native_runtime::office {

inline constexpr std::string_view kUnsupportedFileType = "Unsupported file type";

inline constexpr std::array<std::string_view, 42> kSupportedDocumentKinds = {
    // documents
    "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md", "csv", "rtf", "odt",
    // images
    "jpg", "jpeg", "png", "webp", "gif", "bmp", "tif", "tiff", "svg", "heic",
    // audio
    "mp3", "wav", "flac", "aac", "m4a", "ogg", "wma",
    // video
    "mp4", "mkv", "mov", "avi", "webm", "m4v", "wmv",
    // archives
    "zip", "7z", "rar", "tar", "gz", "bz2"};

// Adds each requested kind, ASCII lower-cased, to `kinds`. The first kind not
// in the table stops with "Unsupported file type"; the caller then discards
// the set.
base::Status supported_document_kind(const std::vector<std::string>& requested,
                                     std::unordered_set<std::string>& kinds);

}  // namespace native_runtime::office

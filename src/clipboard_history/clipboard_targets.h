#pragma once
// The X11 targets that recording reads and the clipboard writer offers, in
// one table, and the file-list and text forms those targets carry.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace clipboard_history {

// Text, best first.
inline constexpr std::string_view kTargetUtf8String = "UTF8_STRING";
inline constexpr std::string_view kTargetPlainUtf8 = "text/plain;charset=utf-8";
inline constexpr std::string_view kTargetLatin1String = "STRING";
// Offered beside a text, they make it `rich`.
inline constexpr std::string_view kTargetHtml = "text/html";
inline constexpr std::string_view kTargetRtf = "text/rtf";
inline constexpr std::string_view kTargetApplicationRtf = "application/rtf";
// File lists, best first.
inline constexpr std::string_view kTargetUriList = "text/uri-list";
inline constexpr std::string_view kTargetGnomeCopiedFiles = "x-special/gnome-copied-files";
// Pictures, best first; "image/bmp" is a BMP file (a 14-byte file header and
// the bitmap block).
inline constexpr std::string_view kTargetPng = "image/png";
inline constexpr std::string_view kTargetBmp = "image/bmp";

// Markers. Our own writes; content other programs ask monitors to leave
// alone; a 32-bit little-endian value, 0 meaning "not for histories"; the
// cloud-clipboard counterpart; and the password managers' hint.
inline constexpr std::string_view kMarkerOwnWrite = "PlovArix.ClipboardHistory.Internal.v1";
inline constexpr std::string_view kMarkerExclude = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kMarkerViewerIgnore = "Clipboard Viewer Ignore";
inline constexpr std::string_view kMarkerCanIncludeInHistory = "CanIncludeInClipboardHistory";
inline constexpr std::string_view kMarkerCanUploadToCloud = "CanUploadToCloudClipboard";
inline constexpr std::string_view kMarkerPasswordHint = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordHintSecret = "secret";

// Read limits, compared before anything is copied.
inline constexpr std::size_t kMaxMarkerBytes = 16;
inline constexpr std::size_t kMaxClipboardPngBytes = 20'971'520;
inline constexpr std::size_t kMaxClipboardDibBytes = 128'004'096;  // 4 × 32,000,000 + 4096
inline constexpr std::size_t kBmpFileHeaderBytes = 14;
// A text block may end in one terminating zero.
inline constexpr std::size_t kMaxClipboardTextBytes = 2'097'152 + 1;
// Percent-encoded paths take up to three bytes per path byte.
inline constexpr std::size_t kMaxFileListBytes = 3 * 2'097'152 + 1000 * 32;

// The paths of the file: URIs of a "text/uri-list" (lines ending in CR LF or
// LF, "#" lines are comments; URIs of another scheme or host are left out),
// percent-decoded. "clipboard:too-large" for no path, more than 1000, one
// path outside the stored limits or too much in all; "clipboard:read-failed"
// for a malformed escape.
base::Result<std::vector<std::string>> read_uri_list(std::string_view text);
// "copy" or "cut" on the first line, then one URI a line.
base::Result<std::vector<std::string>> read_gnome_copied_files(std::string_view text);

// "file://" and the percent-encoded path.
std::string file_uri(std::string_view path);
// Each path's URI followed by CR LF.
std::string uri_list_text(std::span<const std::string> paths);
// "copy", then each URI on a line of its own.
std::string gnome_copied_files_text(std::span<const std::string> paths);
// The paths joined by CR LF, none after the last.
std::string path_list_text(std::span<const std::string> paths);

// A text target's bytes up to the first zero byte, as UTF-8: UTF-8 targets
// with invalid sequences replaced by U+FFFD, STRING read as Latin-1.
std::string clipboard_text_of(std::string_view target, std::span<const std::uint8_t> bytes);

// Equal under ASCII case folding (only A-Z and a-z fold).
bool ascii_case_equal(std::string_view a, std::string_view b);

}  // namespace clipboard_history

#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"

#include <algorithm>
#include <array>

#include "native_runtime/media/ffmpeg_report/ffmpeg_report.h"

namespace native_runtime::media {

namespace {

struct Reader {
  std::string_view demuxer;
  std::array<std::string_view, 5> extensions;  // unused places empty
};

// ffmpeg's readers by the names the files carry. "mov" reads MP4 and its
// kin (.m4v, .m4a; ALAC comes in that box too), "matroska" reads WebM as
// well, "asf" reads Windows Media.
constexpr std::array<Reader, 11> kReaders = {{
    {"mov", {"mp4", "mov", "m4v", "m4a", "alac"}},
    {"matroska", {"mkv", "webm"}},
    {"avi", {"avi"}},
    {"asf", {"wmv", "wma"}},
    {"flv", {"flv"}},
    {"mpegts", {"ts"}},
    {"mp3", {"mp3"}},
    {"aac", {"aac"}},
    {"wav", {"wav"}},
    {"ogg", {"ogg", "ogv"}},
    {"flac", {"flac"}},
}};

// libavformat's words when a reader or a protocol is not on its list; the
// reader's line comes as "[hls @ 0x...] Format not on whitelist '...'".
constexpr std::string_view kReaderRefused = "Format not on whitelist '";
constexpr std::string_view kProtocolRefused = "' not on whitelist '";

}  // namespace

std::string demuxers_for_extensions(std::span<const std::string_view> extensions) {
  std::string list;
  for (const Reader& reader : kReaders) {
    const bool wanted = std::any_of(extensions.begin(), extensions.end(), [&](std::string_view extension) {
      return !extension.empty() &&
             std::find(reader.extensions.begin(), reader.extensions.end(), extension) != reader.extensions.end();
    });
    if (!wanted) continue;
    if (!list.empty()) list += ',';
    list += reader.demuxer;
  }
  return list;
}

std::vector<std::string> ffmpeg_input_arguments(const FfmpegInput& input) {
  return {"-protocol_whitelist", "file", "-format_whitelist", input.demuxers, "-i", input.path.string()};
}

bool ffmpeg_refused_input(std::string_view stderr_text) {
  for (const std::string_view line : split_report_lines(stderr_text)) {
    if (line.find(kReaderRefused) != std::string_view::npos) return true;
    const std::size_t protocol = line.find("Protocol '");
    if (protocol != std::string_view::npos && line.find(kProtocolRefused, protocol) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace native_runtime::media

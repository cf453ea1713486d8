#include "platform/dependency_download/artifacts.h"


namespace platform::dependency_download {

namespace {

// Release data. The digests are filled in with the release's published
// archives; an empty digest makes every download fail its verification
// instead of accepting an unchecked file.
const DependencyArtifact kFfmpegArtifact{
    "runtime/ffmpeg/ffmpeg-6.1.6-plovarix-r3-win32-x64.gz",
    14642939,
    "",
    "PlovArix/3.4.0 ffmpeg-runtime-manager",
    std::chrono::milliseconds(12000),
};

const DependencyArtifact kLibreOfficeArtifact{
    "runtime/libreoffice/plovarix-lo-26.2.5.2-cjk.7-win-x64.zip",
    216575264,
    "",
    "PlovArix/3.4.0 libreoffice-runtime-manager",
    std::chrono::milliseconds(15000),
};

constexpr std::string_view kDefaultBaseUrl = PLOVARIX_DOWNLOAD_BASE_URL;
constexpr std::string_view kDefaultMirrorId = "cdn";

}  // namespace

DependencyArtifact default_dependency_artifact(ArtifactKind kind) {
  return kind == ArtifactKind::Ffmpeg ? kFfmpegArtifact : kLibreOfficeArtifact;
}

DownloadServerSettings default_download_server() {
  return {std::string(kDefaultBaseUrl), std::string(kDefaultMirrorId)};
}

std::vector<DownloadMirror> DownloadSettings::mirrors(std::string_view relative_path) const {
  return {DownloadMirror{server.mirror_id, server.base_url + "/" + std::string(relative_path)}};
}

}  // namespace platform::dependency_download

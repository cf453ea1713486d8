#include "platform/dependency_download/artifacts.h"

#include <map>
#include <mutex>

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

constexpr std::string_view kDefaultBaseUrl = "https://download.plovarix.com";
constexpr std::string_view kDefaultMirrorId = "cdn";

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct State {
  std::map<ArtifactKind, DependencyArtifact> overrides;
  std::optional<std::chrono::milliseconds> wait_timeout;
  DownloadServerSettings server{std::string(kDefaultBaseUrl), std::string(kDefaultMirrorId)};
};

State& state() {
  static State value;
  return value;
}

}  // namespace

DependencyArtifact dependency_artifact(ArtifactKind kind) {
  {
    std::lock_guard lock(state_mutex());
    auto found = state().overrides.find(kind);
    if (found != state().overrides.end()) return found->second;
  }
  return kind == ArtifactKind::Ffmpeg ? kFfmpegArtifact : kLibreOfficeArtifact;
}

DownloadServerSettings download_server_settings() {
  std::lock_guard lock(state_mutex());
  return state().server;
}

void set_download_server_settings(DownloadServerSettings settings) {
  std::lock_guard lock(state_mutex());
  state().server = std::move(settings);
}

std::vector<DownloadMirror> cdn_download_sources(std::string_view relative_path) {
  const DownloadServerSettings server = download_server_settings();
  return {DownloadMirror{server.mirror_id, server.base_url + "/" + std::string(relative_path)}};
}

std::chrono::milliseconds dependency_wait_timeout() {
  std::lock_guard lock(state_mutex());
  return state().wait_timeout.value_or(kDependencyWaitTimeout);
}

namespace testing {

void override_artifact(ArtifactKind kind, DependencyArtifact artifact) {
  std::lock_guard lock(state_mutex());
  state().overrides[kind] = std::move(artifact);
}

void clear_artifact_overrides() {
  std::lock_guard lock(state_mutex());
  state().overrides.clear();
}

void override_wait_timeout(std::optional<std::chrono::milliseconds> timeout) {
  std::lock_guard lock(state_mutex());
  state().wait_timeout = timeout;
}

}  // namespace testing

}  // namespace platform::dependency_download

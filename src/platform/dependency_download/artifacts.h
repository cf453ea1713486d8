#pragma once
// What the program downloads from its download server: one table of release
// constants (relative path, size, SHA-256, user agent, connect time-out), the
// server settings (base URL and mirror id) and the mirror list built from them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dependency_download {

enum class ArtifactKind { Ffmpeg, LibreOffice };

struct DependencyArtifact {
  std::string relative_path;  // below the base URL, no leading slash
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{0};
};

// The compiled-in row, or the row a test put in its place.
DependencyArtifact dependency_artifact(ArtifactKind kind);

struct DownloadServerSettings {
  std::string base_url;   // scheme and host[:port], no trailing slash
  std::string mirror_id;  // short word that prefixes per-mirror errors
};

DownloadServerSettings download_server_settings();
void set_download_server_settings(DownloadServerSettings settings);

struct DownloadMirror {
  std::string id;
  std::string url;
};

// The one mirror of the download server for `relative_path`.
std::vector<DownloadMirror> cdn_download_sources(std::string_view relative_path);

// Test hooks: fixtures are small files with their own size and digest, and the
// per-wait time-out can be shortened. Nothing outside tests calls these.
namespace testing {
void override_artifact(ArtifactKind kind, DependencyArtifact artifact);
void clear_artifact_overrides();
void override_wait_timeout(std::optional<std::chrono::milliseconds> timeout);
}  // namespace testing

// How long one wait (reply headers, or one body piece) may take: 20 s unless a
// test shortened it.
std::chrono::milliseconds dependency_wait_timeout();
inline constexpr std::chrono::milliseconds kDependencyWaitTimeout{20000};

}  // namespace platform::dependency_download

#pragma once
// What the program downloads from its download server: one table of release
// constants (relative path, size, SHA-256, user agent, connect time-out), the
// server settings (base URL and mirror id) and the mirror list built from them,
// held together as the DownloadSettings a service is made with.
#include <chrono>
#include <cstdint>
#include <filesystem>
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

// The compiled-in row.
DependencyArtifact default_dependency_artifact(ArtifactKind kind);

struct DownloadServerSettings {
  std::string base_url;   // scheme and host[:port], no trailing slash
  std::string mirror_id;  // short word that prefixes per-mirror errors
};

// The base URL the build was configured with (PLOVARIX_DOWNLOAD_BASE_URL,
// "https://download.plovarix.com" unless set), mirror "cdn".
DownloadServerSettings default_download_server();

// A build made here is configured with "file://" and the folder where it
// laid out the packages it can make, as the download server would serve
// them (scripts/build). That folder, when the configured base is such a
// URL of an absolute path; nothing for an http or https base. A "file://"
// base is only ever taken from the build configuration: the HTTP client
// reads file URLs below this folder and no others.
std::optional<std::filesystem::path> build_package_folder();

// The file a "file://" URL names below build_package_folder(), the folder's
// own links resolved (none may follow below it when the file is opened);
// nothing for any other URL, and for one with an empty, "." or ".." part, a
// "%", "?", "#" or backslash.
std::optional<std::string> build_package_file(std::string_view url);

struct DownloadMirror {
  std::string id;
  std::string url;
};

inline constexpr std::chrono::milliseconds kDependencyWaitTimeout{20000};

// What the runtime downloads are made with: the compiled-in rows, the server
// and the per-wait time-out unless a test configured others.
struct DownloadSettings {
  DependencyArtifact ffmpeg = default_dependency_artifact(ArtifactKind::Ffmpeg);
  DependencyArtifact libreoffice = default_dependency_artifact(ArtifactKind::LibreOffice);
  DownloadServerSettings server = default_download_server();
  // How long one wait (reply headers, or one body piece) may take.
  std::chrono::milliseconds wait_timeout = kDependencyWaitTimeout;
  // The proxy of the downloads ("" for none); nothing: libcurl's choice from
  // the process's proxy variables.
  std::optional<std::string> proxy;

  const DependencyArtifact& artifact(ArtifactKind kind) const {
    return kind == ArtifactKind::Ffmpeg ? ffmpeg : libreoffice;
  }
  // The one mirror of the download server for `relative_path`.
  std::vector<DownloadMirror> mirrors(std::string_view relative_path) const;
  // Whether the server can give the file at `relative_path` of `size` bytes
  // pinned to `sha256`, so that a page can say so before the user asks: no
  // file without a pinned digest (none, or all zeros); the build's package
  // folder only those it holds at that size; an HTTP server every pinned one.
  bool holds(std::string_view relative_path, std::uint64_t size, std::string_view sha256) const;
};

}  // namespace platform::dependency_download

#include "platform/dependency_download/artifacts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "os/dir_handle.h"
#include "platform/dependency_download/digest.h"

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
constexpr std::string_view kFileScheme = "file://";

// Names one file below the folder: no empty, "." or ".." part, no escape.
bool is_plain_relative_path(std::string_view relative) {
  // The path is used as it stands, without URL decoding, so characters with a meaning in URLs are
  // refused.
  if (relative.empty() || relative.find_first_of("%?#\\") != std::string_view::npos) return false;
  for (std::string_view rest = relative; true;) {
    // For a/b.gz the parts a and b.gz pass in turn; a/ leaves an empty last part and is refused.
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

DependencyArtifact default_dependency_artifact(ArtifactKind kind) {
  return kind == ArtifactKind::Ffmpeg ? kFfmpegArtifact : kLibreOfficeArtifact;
}

DownloadServerSettings default_download_server() {
  return {std::string(kDefaultBaseUrl), std::string(kDefaultMirrorId)};
}

std::optional<std::filesystem::path> build_package_folder() {
  if (!kDefaultBaseUrl.starts_with(kFileScheme)) return std::nullopt;
  const std::string_view folder = kDefaultBaseUrl.substr(kFileScheme.size());
  // A plain absolute path: no host, query, fragment or escapes to misread.
  if (!folder.starts_with('/') || folder.find_first_of("%?#\\") != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(folder);
}

std::optional<std::string> build_package_file(std::string_view url) {
  const auto folder = build_package_folder();
  if (!folder || !url.starts_with(kFileScheme)) return std::nullopt;
  const std::string_view path = url.substr(kFileScheme.size());
  // The closing slash keeps a sibling such as /srv/pkg2 from matching the folder /srv/pkg.
  const std::string prefix = folder->string() + "/";
  if (!path.starts_with(prefix) || !is_plain_relative_path(path.substr(prefix.size()))) return std::nullopt;
  // Resolves links in the folder only; the part below is appended unresolved, so
  // open_without_links still meets any link in it.
  auto real = os::canonical_path(folder->string());
  if (!real) return std::nullopt;
  return *real + "/" + std::string(path.substr(prefix.size()));
}

bool DownloadSettings::holds(std::string_view relative_path, std::uint64_t size, std::string_view sha256) const {
  if (!is_usable_sha256(sha256)) return false;
  const auto mirror = mirrors(relative_path);
  // Any other scheme is answered from the digest alone, with no request made.
  if (mirror.empty() || !mirror.front().url.starts_with(kFileScheme)) return true;
  const auto path = build_package_file(mirror.front().url);
  if (!path) return false;
  auto file = os::open_without_links(*path, O_RDONLY);
  struct stat info {};
  // fstat asks about the file just opened, so a rename in between cannot mix two files. Only the
  // size is compared; the content is not hashed here.
  return file && ::fstat(file->get(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) == size;
}

std::vector<DownloadMirror> DownloadSettings::mirrors(std::string_view relative_path) const {
  return {DownloadMirror{server.mirror_id, server.base_url + "/" + std::string(relative_path)}};
}

}  // namespace platform::dependency_download

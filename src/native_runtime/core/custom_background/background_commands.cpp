#include "native_runtime/core/custom_background/background_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/utf8.h"
#include "native_runtime/core/custom_background/media_server.h"

namespace native_runtime::core::custom_background {

namespace fs = std::filesystem;

namespace {

// Component by component, so "/a/bc" is not inside "/a/b".
bool lies_inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

}  // namespace

base::Result<std::optional<fs::path>> canonicalize_existing(const fs::path& path, std::string_view label) {
  if (path.native().find('\0') != std::string::npos) {
    return base::fail("Cannot access " + std::string(label) + ": " + base::os_error_text(EINVAL));
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::optional<fs::path>{};
    return base::fail("Cannot access " + std::string(label) + ": " + base::os_error_text(error));
  }
  return std::optional<fs::path>(fs::path(resolved.get()));
}

base::Result<std::optional<std::string>> get_custom_background_media_url(const BackgroundHost& host,
                                                                         MediaServer& server,
                                                                         const std::string& path) {
  auto folder = resolve_background_folder(host);
  if (!folder) return base::fail(folder.error());
  auto canonical_folder = canonicalize_existing(*folder, "background folder");
  if (!canonical_folder) return base::fail(canonical_folder.error());
  if (!*canonical_folder) return std::optional<std::string>{};
  auto canonical_file = canonicalize_existing(path, "imported background");
  if (!canonical_file) return base::fail(canonical_file.error());
  if (!*canonical_file) return std::optional<std::string>{};

  const fs::path& file = **canonical_file;
  struct stat info {};
  if (!lies_inside(file, **canonical_folder) || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return base::fail("Custom background path is not permitted");
  }
  const std::string name = file.filename().native();
  if (!base::is_valid_utf8(name) || name.size() <= 10 || !name.starts_with("background-")) {
    return base::fail("Invalid imported background file");
  }

  auto port = server.ensure_started(**canonical_folder);
  if (!port) return base::fail(port.error());
  auto token = server.token();
  if (!token) return base::fail(token.error());
  return std::optional<std::string>("http://127.0.0.1:" + std::to_string(*port) + std::string(kMediaPathPrefix) +
                                    *token + "/" + name);
}

base::Status clear_custom_background(const BackgroundHost& host) {
  auto folder = resolve_background_folder(host);
  if (!folder) return base::fail(folder.error());
  struct stat info {};
  if (::stat(folder->c_str(), &info) != 0) return {};
  std::error_code error;
  fs::remove_all(*folder, error);
  if (error) return base::fail("Cannot clear custom background: " + base::os_error_text(error.value()));
  return {};
}

}  // namespace native_runtime::core::custom_background

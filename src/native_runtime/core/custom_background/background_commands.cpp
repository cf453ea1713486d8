/*
 * Gives out the local address of an imported background and deletes the background folder. For an
 * address, both the folder and the requested file are resolved to canonical paths first, and the
 * containment, file kind and name checks then work on those. The media server is started only
 * after they pass. Clearing opens the parent folder and removes the background folder by name from
 * there.
 */
#include "native_runtime/core/custom_background/background_commands.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/utf8.h"
#include "native_runtime/core/custom_background/media_server.h"
#include "os/env.h"
#include "os/outputs.h"

namespace native_runtime::core::custom_background {

namespace fs = std::filesystem;

namespace {

// Component by component, so "/a/bc" is not inside "/a/b".
bool lies_inside(const fs::path& file, const fs::path& folder) {
  // Both paths must be canonical, since ".." is compared as plain text. The folder itself counts
  // as inside; the caller's regular file check refuses it.
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

}  // namespace

base::Result<std::optional<fs::path>> canonicalize_existing(const fs::path& path, std::string_view label) {
  // c_str() would end at the zero byte, and realpath would resolve a shorter path than the one
  // given.
  if (path.native().find('\0') != std::string::npos) {
    return base::fail("Cannot access " + std::string(label) + ": " + base::os_error_text(EINVAL));
  }
  // With a null buffer realpath allocates the result with malloc, so it has to go back through
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    // Copied at once, because later calls may overwrite errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::optional<fs::path>{};
    return base::fail("Cannot access " + std::string(label) + ": " + base::os_error_text(error));
  }
  return std::optional<fs::path>(fs::path(resolved.get()));
}

base::Result<std::optional<std::string>> get_custom_background_media_url(const BackgroundHost& host, os::Env& env,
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

  // The canonical path is used from here on, so a link in the folder that leads elsewhere is
  // judged by its target.
  const fs::path& file = **canonical_file;
  if (!lies_inside(file, **canonical_folder)) return base::fail("Custom background path is not permitted");
  if (auto info = env.file_info(file, os::Follow::Yes); !info || info->kind != os::FileKind::Regular) {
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

base::Status clear_custom_background(const BackgroundHost& host, os::Env& env) {
  auto folder = resolve_background_folder(host);
  if (!folder) return base::fail(folder.error());
  if (!env.file_info(*folder, os::Follow::Yes)) return {};
  // A link in the folder's place goes as a link; nothing behind it is touched.
  auto parent = env.open_folder(folder->parent_path(), {.follow = os::Follow::Yes});
  if (!parent) return base::fail("Cannot clear custom background: " + parent.error().text());
  if (auto removed = os::remove_tree_reporting(**parent, folder->filename().native()); !removed) {
    return base::fail("Cannot clear custom background: " + removed.error().text());
  }
  return {};
}

}  // namespace native_runtime::core::custom_background

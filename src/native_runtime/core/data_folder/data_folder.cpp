/*
 * Finds the per-user folders through the Env and turns them into paths or text, with an error text
 * when the system reports none. One function also creates a data folder: it first walks from the
 * folder upwards, looking at each name without following links, and creates only after the walk
 * has passed. The last function resolves an existing path on the real file system, without the
 * Env.
 */
#include "native_runtime/core/data_folder/data_folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/utf8.h"
#include "os/env.h"

namespace native_runtime::core::data_folder {

namespace fs = std::filesystem;

base::Result<fs::path> product_data_dir(const os::Env& env) {
  auto roaming = env.roaming_app_data_dir();
  if (!roaming) return base::fail("Cannot find AppData folder");
  return *roaming / kProductFolderName;
}

base::Result<std::string> resolve_documents_folder(os::Env& env) {
  auto folder = env.documents_dir();
  if (!folder) return base::fail("Cannot find Documents folder");
  return base::utf8_lossy(folder->native());
}

base::Result<std::string> resolve_downloads_folder(os::Env& env) {
  auto folder = env.downloads_dir();
  if (!folder) return base::fail("Cannot find Downloads folder");
  return base::utf8_lossy(folder->native());
}

bool make_real_data_directory(os::Env& env, const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  const fs::path target = folder.lexically_normal();
  // The walk ends with the product data folder when the folder lies in it.
  std::optional<fs::path> top;
  if (auto product = product_data_dir(env)) {
    const fs::path normal_top = product->lexically_normal();
    const auto relative = target.lexically_relative(normal_top);
    // A target inside gives a relative path such as "ocr/models", or "." for the product folder
    // itself, and the walk stops there. One outside gives "../other", so `top` stays empty and the
    // walk goes on to the root.
    if (!relative.empty() && *relative.begin() != "..") top = normal_top;
  }
  for (fs::path at = target;; at = at.parent_path()) {
    auto info = env.file_info(at, os::Follow::No);
    if (info) {
      // A missing name (ENOENT) is fine, since it is created below. Other lookup errors end the
      // call, because what stands there is unknown.
      if (info->kind != os::FileKind::Directory) return false;
    } else if (info.error().code != ENOENT) {
      return false;
    }
    // The root is its own parent, which ends the walk when `top` is empty.
    if ((top && at == *top) || at == at.parent_path()) break;
  }
  if (!env.create_directories(target)) return false;
  // Made just now, or there already: it must still be a real folder.
  auto made = env.file_info(target, os::Follow::No);
  return made && made->kind == os::FileKind::Directory;
}

base::Result<fs::path> canonicalize(const fs::path& path) {
  // c_str() ends at the first NUL, so realpath() would resolve a shorter path than the one given.
  if (path.native().find('\0') != std::string::npos) return base::fail(base::os_error_text(EINVAL));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return base::fail(base::last_os_error_text());
  return fs::path(resolved.get());
}

}  // namespace native_runtime::core::data_folder

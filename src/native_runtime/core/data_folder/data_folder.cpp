#include "native_runtime/core/data_folder/data_folder.h"

#include <climits>
#include <cstdlib>
#include <memory>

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

base::Result<fs::path> canonicalize(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return base::fail(base::os_error_text(EINVAL));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return base::fail(base::last_os_error_text());
  return fs::path(resolved.get());
}

}  // namespace native_runtime::core::data_folder

/*
 * Makes sure that the listed libraries from "System64" are also present in "program" under the
 * same root. It opens both folders, checks every source first, and then goes through the targets:
 * one of equal size is kept, one of another size is removed and copied anew, a missing one is
 * copied. Because of the first pass, a bad source leaves "program" unchanged; a failure in the
 * second can leave some libraries already copied, and a later call carries on from there.
 */
#include "native_runtime/dependencies/libreoffice_runtime_files.h"

#include <mutex>
#include <string>

#include "native_runtime/dependencies/libreoffice_probe.h"
#include "os/env.h"
#include "os/outputs.h"

namespace native_runtime::dependencies {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStage = "runtime-files";

std::string library_failure(std::string_view name) { return "libreoffice-runtime:runtime-files:" + std::string(name); }

// Links, folders, empty files and files above the limit do not pass.
bool plain_library(const os::FileInfo& info) {
  return info.kind == os::FileKind::Regular && info.size >= 1 && info.size <= kRuntimeLibraryMaximumBytes;
}

// One of the two folders below the root, never through a link.
base::Result<std::unique_ptr<os::Folder>> open_layout_folder(os::Folder& root, std::string_view name) {
  auto info = root.file_info(name, os::Follow::No);
  if (!info) return base::fail(libreoffice_os_failure(kStage, info.error().code));
  if (info->kind != os::FileKind::Directory) return base::fail("libreoffice-runtime:runtime-files");
  auto folder = root.open_folder(name, false);
  if (!folder) return base::fail(libreoffice_os_failure(kStage, folder.error().code));
  return std::move(*folder);
}

}  // namespace

base::Status check_libreoffice_runtime_files(os::Env& env, const fs::path& root) {
  // One check at a time in this process; otherwise two could both miss a target, and the slower
  // copy would fail on the file just made.
  static std::mutex lock;
  std::lock_guard held(lock);

  auto root_folder = env.open_folder(root, {.follow = os::Follow::Yes});
  if (!root_folder) return base::fail(libreoffice_os_failure(kStage, root_folder.error().code));
  auto program = open_layout_folder(**root_folder, "program");
  if (!program) return base::fail(program.error());
  auto system = open_layout_folder(**root_folder, "System64");
  if (!system) return base::fail(system.error());

  // Nothing is touched unless every source is in order.
  for (std::string_view name : kLibreOfficeRuntimeLibraries) {
    auto info = (*system)->file_info(name, os::Follow::No);
    if (!info || !plain_library(*info)) return base::fail(library_failure(name));
  }

  for (std::string_view name : kLibreOfficeRuntimeLibraries) {
    auto target = (*program)->file_info(name, os::Follow::No);
    if (target && plain_library(*target)) {
      auto source_now = (*system)->file_info(name, os::Follow::Yes);
      if (!source_now) return base::fail(libreoffice_os_failure(kStage, source_now.error().code));
      auto target_now = (*program)->file_info(name, os::Follow::Yes);
      if (!target_now) return base::fail(libreoffice_os_failure(kStage, target_now.error().code));
      // Only the sizes are compared, so a target of equal size is kept whatever its contents.
      if (source_now->size == target_now->size) continue;
      // The copy below never replaces a file, so the old one has to go first.
      if (auto removed = (*program)->remove(name); !removed) {
        return base::fail(libreoffice_os_failure(kStage, removed.error().code));
      }
    } else if (target) {
      // Something else holds the name: it is not ours to replace.
      return base::fail(library_failure(name));
    }
    if (auto copied = os::copy_no_replace(**system, name, **program, name, 0644); !copied) {
      return base::fail(libreoffice_os_failure(kStage, copied.error().code));
    }
  }
  return {};
}

}  // namespace native_runtime::dependencies

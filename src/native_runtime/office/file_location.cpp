/*
 * Turns a path from a caller into a request to the desktop's file manager. The path is checked and
 * resolved with its links followed, the folder to show is worked out, then the path is resolved a
 * second time to choose between selecting a file and opening that folder. The pool variant runs
 * the same function as a blocking job and waits for it.
 */
#include "native_runtime/office/file_location.h"

#include <filesystem>
#include <optional>

#include "base/runtime.h"
#include "os/env.h"
#include "os/path_codec.h"
#include "os/reveal.h"

namespace native_runtime::office {
namespace {

base::Status fail_with(std::string_view message) { return base::fail(std::string(message)); }

// The path with every link and "." or ".." resolved; nothing when a part of
// it is missing or cannot be read.
std::optional<std::string> canonical(const std::string& path) {
  // With an error code the library reports a missing or unreadable part here instead of throwing.
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved.string();
}

}  // namespace

base::Status open_file_location(os::Env& env, std::string_view path) {
  // Comes first because system calls end a path at its first NUL, so a shorter path than the one
  // given would be checked.
  if (path.find('\0') != std::string_view::npos) return fail_with(kInvalidLocationPath);
  if (!os::path_is_absolute(path)) return fail_with(kLocationNotAbsolute);
  const std::string given(path);
  const auto resolved = canonical(given);
  if (!resolved) return fail_with(kLocationMissing);
  const auto info = env.file_info(*resolved, os::Follow::No);
  if (!info) return fail_with(kLocationUnavailable);
  if (info->kind == os::FileKind::Symlink) return fail_with(kLocationNotFileOrFolder);
  std::string folder = *resolved;
  // For "/a/b.pdf" the folder is "/a"; a directory stays itself.
  if (info->kind != os::FileKind::Directory) {
    const auto parent = os::path_parent(*resolved);
    if (!parent) return fail_with(kLocationWithoutParent);
    folder = std::string(*parent);
  }
  // Resolved again: what is shown is what the path names now.
  const auto target = canonical(given);
  if (!target) return fail_with(kLocationMissing);
  const auto now = env.file_info(*target, os::Follow::No);
  if (now && now->kind == os::FileKind::Regular) {
    if (!os::reveal_file_in_folder(env, *target)) return fail_with(kCannotSelectFile);
    return {};
  }
  if (!os::open_folder_in_explorer(env, folder)) return fail_with(kCannotOpenFolder);
  return {};
}

base::Status spawn_open_file_location(base::Runtime& runtime, os::Env& env, std::string path) {
  auto shown = runtime.spawn_blocking([&env, path = std::move(path)] { return open_file_location(env, path); }).join();
  // The outer result tells whether the job ran, the inner one is the job's own answer.
  if (!shown) return fail_with(kCannotOpenLocation);
  return std::move(*shown);
}

}  // namespace native_runtime::office

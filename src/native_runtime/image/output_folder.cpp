/*
 * Turns the folder text a user chose into an existing, canonical directory that the path gate
 * accepts. The text is checked first, then resolved by the gate, and the missing folders are
 * created along that resolved path. Afterwards the original text is examined again, because the
 * file system may have changed in the meantime.
 */
#include "native_runtime/image/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <iterator>
#include <string>

#include "base/strings.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "os/fd.h"
#include "payload/path_rules.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;
namespace data_folder = core::data_folder;

constexpr std::string_view kNotDirectory = "Image output path is not a directory";

struct ChainFailure {
  int code = 0;
  bool not_directory = false;  // the folder's own name holds something else
};

// Opens every component of the absolute `path` from the root, each with
// O_NOFOLLOW below the one before, creating the missing ones: a link swapped
// in anywhere stops the walk instead of leading it elsewhere.
std::expected<void, ChainFailure> create_folder_chain(const fs::path& path) {
  os::UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(ChainFailure{errno});
  const fs::path relative = path.relative_path();
  const auto last = std::prev(relative.end());
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    const std::string& name = it->native();
    // A trailing slash yields an empty last component, which names nothing to open.
    if (name.empty() || name == ".") continue;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(folder.get(), name.c_str(), kFlags);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means someone else made the entry since the first open; the second open, with the
      // same flags, decides whether it is a real directory.
      if (::mkdirat(folder.get(), name.c_str(), 0777) < 0 && errno != EEXIST) {
        return std::unexpected(ChainFailure{errno});
      }
      next = ::openat(folder.get(), name.c_str(), kFlags);
    }
    if (next < 0) {
      // Saved first, since fstatat may overwrite errno. For "/data/out", a regular file at "out"
      // sets the flag, while one at "data" keeps the plain system error. Links are excluded
      // because opening one with these flags can also give ENOTDIR.
      const int code = errno;
      struct stat info {};
      const bool other_kind = it == last && code == ENOTDIR &&
                              ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
      return std::unexpected(ChainFailure{code, other_kind});
    }
    // Closes the parent and makes the new folder the base of the next openat.
    folder.reset(next);
  }
  return {};
}

}  // namespace

base::Result<fs::path> ensure_image_output_dir(os::Env& env, std::string_view text) {
  // A NUL would cut the text short in the system calls, so they would see a different path than
  // the checks did.
  if (base::trim_unicode(text).empty() || text.find('\0') != std::string_view::npos ||
      payload::path_has_parent_part(text, payload::PathStyle::Posix)) {
    return base::fail(std::string(kOutputDirInvalid));
  }
  auto allowed = data_folder::ensure_path_allowed_resolved(env, text);
  if (!allowed) return base::fail(allowed.error());
  if (auto made = create_folder_chain(*allowed); !made) {
    if (made.error().not_directory) return base::fail(std::string(kNotDirectory));
    return base::fail("Cannot create image output directory: " + base::os_error_text(made.error().code));
  }
  struct stat info {};
  if (::stat(std::string(text).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return base::fail(std::string(kNotDirectory));
  }
  auto canonical = data_folder::canonicalize(fs::path(text));
  if (!canonical) return base::fail("Cannot resolve image output directory: " + canonical.error());
  // The gate is asked again about the canonical path, as that is the one handed to the caller.
  if (auto again = data_folder::ensure_path_allowed(env, canonical->native()); !again) return base::fail(again.error());
  return canonical;
}

}  // namespace native_runtime::image

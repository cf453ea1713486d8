/*
 * Checks a path, turns it into a file URI and asks the desktop to show it. The two require
 * functions look at the entry first and then hand over to reveal_path_select, which tries the file
 * manager on the session bus and may fall back to the folder handler. Failures come back as short
 * codes with a file-search prefix, without the underlying system error.
 */
#include "os/reveal.h"

#include <sys/stat.h>

#include <array>

#include "base/utf8.h"
#include "os/file_manager.h"
#include "os/path_codec.h"

namespace os {
namespace {

constexpr std::string_view kInvalidPath = "file-search:invalid-path";
constexpr std::string_view kExplorer = "file-search:explorer";

// The entry's metadata, its own (`follow` false) or its target's.
bool read_metadata(std::string_view path, bool follow, struct stat& info) {
  const std::string text(path);
  // c_str() text ends at the first NUL, so stat would look at a shorter path than the one given.
  if (text.find('\0') != std::string::npos) return false;
  return (follow ? ::stat(text.c_str(), &info) : ::lstat(text.c_str(), &info)) == 0;
}

}  // namespace

base::Result<std::string> reveal_item_uri(std::string_view path) {
  if (!path_is_absolute(path)) return base::fail(std::string(kInvalidPath));
  // Counted in UTF-16 units, not bytes: a character beyond U+FFFF takes four bytes in UTF-8 but
  // counts as two here.
  if (base::path_to_utf16(path).size() > kMaxRevealPathUnits || path.find('\0') != std::string_view::npos) {
    return base::fail(std::string(kInvalidPath));
  }
  auto uri = os::file_uri(path);
  if (!uri) return base::fail(std::string(kExplorer));
  return std::move(*uri);
}

base::Status reveal_path_select(os::Env& env, std::string_view folder, std::optional<std::string_view> item) {
  auto folder_uri = reveal_item_uri(folder);
  if (!folder_uri) return base::fail(std::move(folder_uri.error()));
  std::array<std::string, 1> uris{*folder_uri};
  auto call = os::FileManagerCall::ShowFolders;
  if (item) {
    auto item_uri = reveal_item_uri(*item);
    if (!item_uri) return base::fail(std::move(item_uri.error()));
    uris[0] = std::move(*item_uri);
    call = os::FileManagerCall::ShowItems;
  }
  const auto bus = os::session_bus_address(env);
  if (bus) {
    auto shown = os::file_manager_show(*bus, call, uris);
    if (shown) return {};
    // Just an unanswered call goes on to the folder handler; an error from a file manager that did
    // answer ends the attempt.
    if (!shown.error().unanswered) return base::fail(std::string(kExplorer));
  }
  // No file manager on the bus: the folder itself, with the desktop's
  // handler for folders (the item cannot be selected that way).
  if (!os::open_folder_with_default_handler(*folder_uri)) return base::fail(std::string(kExplorer));
  return {};
}

base::Status require_existing_file(os::Env& env, std::string_view path) {
  if (!path_is_absolute(path)) return base::fail(std::string(kInvalidPath));
  struct stat info {};
  // The link itself is examined, not its target, so a dangling link passes this check and can
  // still be shown.
  if (!read_metadata(path, false, info)) return base::fail("file-search:unavailable");
  if (S_ISDIR(info.st_mode)) return base::fail("file-search:not-file");
  const auto parent = path_parent(path);
  if (!parent) return base::fail(std::string(kInvalidPath));
  return reveal_path_select(env, *parent, path);
}

base::Status require_existing_directory(os::Env& env, std::string_view path) {
  if (!path_is_absolute(path)) return base::fail(std::string(kInvalidPath));
  struct stat info {};
  if (!read_metadata(path, true, info)) return base::fail("file-search:unavailable");
  if (!S_ISDIR(info.st_mode)) return base::fail("file-search:not-directory");
  return reveal_path_select(env, path, std::nullopt);
}

}  // namespace os

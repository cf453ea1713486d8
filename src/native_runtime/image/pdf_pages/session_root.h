#pragma once
// The private session folders that the front end fills with rendered pages:
// a root of a fixed name under the temporary folder, one folder per session
// named by an id of the form pid-ns-counter, and the checks that keep a
// session id from reaching outside the root.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
class Folder;
}  // namespace os

namespace native_runtime::image {

inline constexpr std::size_t kMaxSessionIdBytes = 96;

// "{pid}-{ns}-{counter}", taking the next counter value.
std::string make_session_id(std::uint64_t unix_nanos, std::atomic<std::uint64_t>& counter);

// 1 to 96 bytes, each an ASCII letter, digit or "-".
bool is_session_id(std::string_view id);

// Creates the root (0700) and its missing parents, and holds it open. The
// temporary folder is shared, so a root that is a link, no folder, or another
// user's folder is refused rather than used; one that others may enter is
// made private. The error is the system's text.
base::Result<std::unique_ptr<os::Folder>> ensure_private_root(os::Env& env, const std::filesystem::path& root);

enum class SessionFolder { Created, Exists, Failed };
// Creates the folder `id` alone (0700) in the root held open.
SessionFolder create_session_folder(os::Folder& root, std::string_view id);

// The canonical root/id when both exist, the folder is a directory and it
// lies under the canonical root component by component; none otherwise.
std::optional<std::filesystem::path> canonical_session_folder(os::Env& env, const std::filesystem::path& root,
                                                              std::string_view id);

// The folder with everything in it; false unless all of it went.
bool remove_session_tree(os::Env& env, const std::filesystem::path& folder);

// Removes the root with everything in it; a link in its place is removed as
// a link, nothing behind it is touched. Errors are ignored.
void purge_session_root(os::Env& env, const std::filesystem::path& root);

// Why a page file was not written: it could not be created (it exists, in
// particular), or writing or flushing it failed (`text`, the system's text;
// the file is then deleted).
struct PageWriteError {
  bool created = false;
  std::string text;
};
// Creates `path` new (0600), writes all of `bytes` and flushes them to the disk.
std::expected<void, PageWriteError> write_new_page_file(os::Env& env, const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes);

}  // namespace native_runtime::image

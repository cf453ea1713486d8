/*
 * Moves a file into the home trash or into a trash at the top of its file system, and finds,
 * measures and empties the trashes a user already has. A move picks the trash by device, reserves
 * a name by creating the info file, checks the file's stamp once more and then renames. Emptying
 * runs the other way: the item goes first, its info file after. TrashFolders, the open handles of
 * a trash's files and info folders, carries a trash between the steps. Moving makes missing trash
 * folders, while measuring and emptying take only those that exist.
 */
#include "os/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "os/fd.h"
#include "os/mounts.h"

namespace os {
namespace {

namespace fs = std::filesystem;

// More names than any one trash holds for one file name.
constexpr unsigned kMaxNameTries = 100000;
// Deeper trees are left in the trash rather than walked with ever more descriptors.
constexpr int kMaxEmptyDepth = 256;

std::unexpected<TrashError> trash_fail(TrashFailure failure, int code) {
  return std::unexpected(TrashError{failure, code});
}

// A failed stat counts as no directory, so a missing entry needs no separate check.
bool is_directory(const OsResult<FileInfo>& info) { return info && info->kind == FileKind::Directory; }

// `name` inside `parent`, made 0700 when missing; never through a link.
OsResult<DirHandle> child_folder(const DirHandle& parent, std::string_view name, bool create) {
  auto opened = parent.open_child(name);
  // Only a missing folder is made. Any other error goes back as it is, so something else standing
  // under that name is not replaced.
  if (opened || opened.error().code != ENOENT || !create) return opened;
  auto made = parent.make_child(name, 0700);
  // EEXIST means somebody made the folder between the open and the mkdir, so theirs is opened
  // instead of failing.
  if (made || made.error().code != EEXIST) return made;
  return parent.open_child(name);
}

// A trash folder with its two folders.
struct TrashFolders {
  DirHandle files;
  DirHandle info;
  // For reporting to callers; work inside the trash goes through the two handles.
  fs::path path;
  std::string topdir;  // empty for the home trash
};

// Takes over the trash's own handle, which closes on return; the two child handles stay usable
// without it. topdir is left empty, so a caller opening a topdir trash must fill it in.
OsResult<TrashFolders> open_trash_folders(DirHandle trash, const fs::path& path, bool create) {
  auto files = child_folder(trash, "files", create);
  if (!files) return std::unexpected(files.error());
  auto info = child_folder(trash, "info", create);
  if (!info) return std::unexpected(info.error());
  return TrashFolders{std::move(*files), std::move(*info), path, {}};
}

// None when the Env has no data folder either; trash_for then goes straight on to the mount table.
std::optional<fs::path> home_trash_path(Env& env, const TrashOwner& owner) {
  if (owner.home_trash) return owner.home_trash;
  auto data = env.roaming_app_data_dir();
  if (!data) return std::nullopt;
  return *data / "Trash";
}

// The device of the nearest folder of `path` that exists, looked at the way
// a path lookup would go.
std::optional<std::uint64_t> device_of_nearest(const fs::path& path) {
  // The trash may not have been made yet, and it will land on the device of its nearest existing
  // ancestor. With /home/u/.local/share/Trash missing, the device of /home/u/.local/share answers.
  for (fs::path at = path;; at = at.parent_path()) {
    if (auto info = stat_at(AT_FDCWD, at.c_str(), 0)) return info->device;
    if (at == at.root_path() || at.empty()) return std::nullopt;
  }
}

// The folder at `path`, the missing folders on the way made 0700; no link anywhere.
OsResult<DirHandle> open_or_make_path(const fs::path& path, bool create) {
  auto opened = DirHandle::open_path(path.string());
  if (opened || opened.error().code != ENOENT || !create) return opened;
  std::vector<std::string> missing;
  fs::path at = path;
  // Climbs until a folder opens, then makes the missing ones downwards. With only /home/u present,
  // /home/u/.local/share/Trash collects Trash, share, .local; read in reverse, .local is made
  // first.
  while (true) {
    missing.push_back(at.filename().string());
    at = at.parent_path();
    auto base = DirHandle::open_path(at.string());
    if (base) {
      DirHandle folder = std::move(*base);
      for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        auto next = child_folder(folder, *name, true);
        if (!next) return next;
        folder = std::move(*next);
      }
      return folder;
    }
    // Only ENOENT keeps the climb going, and the root has no parent left to try.
    if (base.error().code != ENOENT || at == at.root_path()) return std::unexpected(base.error());
  }
}

OsResult<TrashFolders> open_home_trash(const fs::path& path, bool create) {
  auto trash = open_or_make_path(path, create);
  if (!trash) return std::unexpected(trash.error());
  return open_trash_folders(std::move(*trash), path, create);
}

// $topdir/.Trash/$uid under a sticky, unlinked .Trash; else $topdir/.Trash-$uid,
// which must be the user's own folder.
OsResult<TrashFolders> open_topdir_trash(const DirHandle& top, const std::string& topdir, std::uint32_t uid,
                                         bool create) {
  const std::string user = std::to_string(uid);
  // The sticky bit keeps users from renaming or deleting each other's folders in the shared
  // .Trash. A step that fails in this branch is not an error: control falls through to the
  // .Trash-$uid folder below.
  if (auto shared = top.stat_entry(".Trash"); is_directory(shared) && (shared->mode & S_ISVTX) != 0) {
    if (auto folder = top.open_child(".Trash")) {
      if (auto own = child_folder(*folder, user, create)) {
        // The owner is read from the open handle, so the folder checked is the very one used
        // afterwards.
        auto mine = own->stat_self();
        if (mine && mine->owner == uid) {
          auto folders = open_trash_folders(std::move(*own), fs::path(topdir) / ".Trash" / user, create);
          if (folders) {
            folders->topdir = topdir;
            return folders;
          }
        }
      }
    }
  }
  auto own = child_folder(top, ".Trash-" + user, create);
  if (!own) return std::unexpected(own.error());
  auto mine = own->stat_self();
  if (!mine) return std::unexpected(mine.error());
  // The name carries the uid but does not show who made the folder, so the owner decides.
  if (mine->owner != uid) return os_fail(EPERM);
  auto folders = open_trash_folders(std::move(*own), fs::path(topdir) / (".Trash-" + user), create);
  if (folders) folders->topdir = topdir;
  return folders;
}

// The trash for a file on `device` at `path`.
std::expected<TrashFolders, TrashError> trash_for(Env& env, std::string_view path, std::uint64_t device,
                                                  const TrashOwner& owner) {
  // A rename cannot cross file systems, so the home trash serves only files on its own device. If
  // it cannot be opened, the search goes on at the top folder of the file's mount.
  if (auto home = home_trash_path(env, owner); home && device_of_nearest(*home) == device) {
    if (auto folders = open_home_trash(*home, true)) return std::move(*folders);
  }
  auto table = read_mount_table(env);
  if (!table) return trash_fail(TrashFailure::NoTrash, table.error().code);
  const auto topdir = drive_root_of(*table, path);
  if (!topdir) return trash_fail(TrashFailure::NoTrash, ENOENT);
  auto top = DirHandle::open_path(*topdir);
  if (!top) return trash_fail(TrashFailure::NoTrash, top.error().code);
  auto self = top->stat_self();
  if (!self) return trash_fail(TrashFailure::NoTrash, self.error().code);
  // The table's mount that holds the path is not the file's own file system.
  if (self->device != device) return trash_fail(TrashFailure::NoTrash, EXDEV);
  auto folders = open_topdir_trash(*top, *topdir, owner.uid, true);
  if (!folders) return trash_fail(TrashFailure::NoTrash, folders.error().code);
  return std::move(*folders);
}

// Expects `path` to lie below `topdir`. For /mnt/usb and /mnt/usb/a/b.txt it drops 8 + 1
// characters and leaves a/b.txt; "/" already ends in its slash, so there one character goes. The
// min keeps substr from throwing when the path is no longer than the topdir.
std::string relative_to(std::string_view topdir, std::string_view path) {
  if (topdir == "/") return std::string(path.substr(1));
  return std::string(path.substr(std::min(path.size(), topdir.size() + 1)));
}

std::string local_time_text(std::int64_t seconds) {
  const time_t at = static_cast<time_t>(seconds);
  struct tm parts {};
  if (!::localtime_r(&at, &parts)) return "1970-01-01T00:00:00";
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

OsStatus write_fd(int fd, std::string_view text) {
  // One write may take only part of the text, so the loop goes on with the rest. After EINTR
  // nothing was taken, and the same bytes are tried again.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Moves `name` out of `from` into `files` as `to`: a no-replace rename, or a
// link then an unlink where the file system has no rename flags. The link
// road never leaves the file in neither place; when the unlink fails, the
// trash's link is taken back.
OsStatus move_entry(const DirHandle& from, std::string_view name, const DirHandle& files, std::string_view to) {
  auto moved = from.move_no_replace(name, files, to);
  if (moved || moved.error().code != EINVAL) return moved;
  // A link does not replace an existing name either, so EEXIST reaches move_to_trash on both roads
  // and makes it try the next name.
  if (auto linked = from.link_entry(name, files, to); !linked) return linked;
  if (auto unlinked = from.remove_entry(name); !unlinked) {
    base::ignore_result(files.remove_entry(to), "the file stays where it was; the trash's second name goes");
    return unlinked;
  }
  return {};
}

// Takes both letter cases, though percent_encode_path writes upper case only; -1 marks a character
// that is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Mounts whose top folder may hold a trash: everything but the network and
// the kernel's own file systems (memory ones hold user files).
bool may_hold_trash(const Mount& mount) {
  if (is_network_filesystem(mount.type)) return false;
  return mount.type == "tmpfs" || mount.type == "ramfs" || !is_pseudo_or_memory_filesystem(mount.type);
}

std::vector<TrashFolders> open_existing_trashes(Env& env, const TrashOwner& owner) {
  std::vector<TrashFolders> trashes;
  // Device and inode of the files folders already taken. One trash can be reached by several
  // paths, for example through a bind mount, and would otherwise be measured twice.
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  const auto add = [&](TrashFolders folders) {
    auto self = folders.files.stat_self();
    if (self && seen.insert({self->device, self->inode}).second) trashes.push_back(std::move(folders));
  };
  if (auto home = home_trash_path(env, owner)) {
    if (auto folders = open_home_trash(*home, false)) add(std::move(*folders));
  }
  auto table = read_mount_table(env);
  // Without a mount table the home trash alone is still returned.
  if (!table) return trashes;
  std::set<std::string> points;
  for (const auto& mount : table->mounts) {
    // Mounts stacked on one point share its path, and that path leads to the same folder each
    // time, so one look is enough.
    if (!may_hold_trash(mount) || !points.insert(mount.mount_point).second) continue;
    auto top = DirHandle::open_path(mount.mount_point);
    if (!top) continue;
    if (auto folders = open_topdir_trash(*top, mount.mount_point, owner.uid, false)) add(std::move(*folders));
  }
  return trashes;
}

// Sizes of everything below `folder` (links not followed); removes it all
// when `remove` is set, folders once they are empty.
TrashSize walk_below(const DirHandle& folder, bool remove, int depth) {
  TrashSize size;
  // Each level keeps its folder open while it recurses, so this limit also bounds the open
  // descriptors. If a folder cut off here holds anything, removing it fails in the caller and it
  // stays.
  if (depth > kMaxEmptyDepth) return size;
  EntryReader reader;
  if (!reader.start(folder)) return size;
  // The names are read to the end before anything is removed, since removing entries during a
  // directory read can upset what the reader still returns.
  std::vector<std::string> names;
  while (auto entry = reader.next()) {
    if (!*entry) break;
    names.emplace_back((*entry)->name);
  }
  for (const auto& name : names) {
    auto info = folder.stat_entry(name);
    if (!info) continue;
    if (info->kind == FileKind::Directory) {
      auto child = folder.open_child(name);
      if (!child) continue;
      const auto below = walk_below(*child, remove, depth + 1);
      // Counted before the folder itself is tried, so what went below still counts when the folder
      // has to stay.
      size.bytes += below.bytes;
      size.entries += below.entries;
      if (remove && !folder.remove_folder_entry(name)) continue;
    } else if (remove && !folder.remove_entry(name)) {
      continue;
    } else {
      // Only non-folders add bytes; a folder adds an entry. A folder with two files of 100 bytes
      // comes to 200 bytes and 3 entries.
      size.bytes += info->size;
    }
    ++size.entries;
  }
  return size;
}

// Goes over the top level itself instead of leaving it to walk_below, because each item there is
// paired with an info file that may go only once the item is gone.
TrashSize empty_trash(const TrashFolders& trash) {
  TrashSize freed;
  EntryReader reader;
  if (!reader.start(trash.files)) return freed;
  std::vector<std::string> names;
  while (auto entry = reader.next()) {
    if (!*entry) break;
    names.emplace_back((*entry)->name);
  }
  for (const auto& name : names) {
    auto info = trash.files.stat_entry(name);
    if (!info) continue;
    bool removed = false;
    if (info->kind == FileKind::Directory) {
      if (auto child = trash.files.open_child(name)) {
        // The files folder is level 0, as in measure_trashes, so its children start at 1.
        const auto below = walk_below(*child, true, 1);
        freed.bytes += below.bytes;
        freed.entries += below.entries;
        removed = trash.files.remove_folder_entry(name).has_value();
      }
    } else if (trash.files.remove_entry(name)) {
      freed.bytes += info->size;
      removed = true;
    }
    // An item that could not be removed keeps its info file, and with it the record of where it
    // came from.
    if (!removed) continue;
    ++freed.entries;
    base::ignore_result(trash.info.remove_entry(name + ".trashinfo"), "an item without its info file is gone as well");
  }
  base::ignore_result(trash.files.sync(), "emptying is not undone by a lost sync");
  base::ignore_result(trash.info.sync(), "emptying is not undone by a lost sync");
  return freed;
}

}  // namespace

TrashOwner current_trash_owner() { return TrashOwner{static_cast<std::uint32_t>(::geteuid()), std::nullopt}; }

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that a byte above 0x7F gives a valid index into kHex: 0xC3 becomes %C3.
  for (unsigned char c : path) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (kept) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string trash_info_text(std::string_view original_path, std::int64_t deleted) {
  // Encoding also keeps the path on one line: a newline in a file name becomes %0A and cannot end
  // the Path= entry early.
  return "[Trash Info]\nPath=" + percent_encode_path(original_path) + "\nDeletionDate=" + local_time_text(deleted) +
         "\n";
}

std::optional<std::string> trash_info_original_path(std::string_view text) {
  bool in_group = false;
  while (!text.empty()) {
    // find gives npos on a last line without a newline; the min turns that into the rest of the
    // text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = base::trim_ascii(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.starts_with('[')) {
      // Any other group header ends the group, so a Path= key under it is ignored.
      in_group = line == "[Trash Info]";
      continue;
    }
    if (!in_group || !line.starts_with("Path=")) continue;
    const std::string_view value = line.substr(5);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '%') {
        out.push_back(value[i]);
        continue;
      }
      // Both digits must be there: a value ending in "%4" is rejected, one ending in "%41" decodes
      // to A.
      if (i + 2 >= value.size()) return std::nullopt;
      const int high = hex_value(value[i + 1]);
      const int low = hex_value(value[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
    // The first Path= in the group decides; an empty one counts as none, and later lines are not
    // read.
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string trash_candidate_name(std::string_view name, unsigned n) {
  if (n <= 1) return std::string(name);
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: .profile becomes .profile.2. Only the
  // last dot counts otherwise, so a.tar.gz becomes a.tar.2.gz.
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  return std::string(stem) + "." + std::to_string(n) + std::string(extension);
}

std::expected<TrashedFile, TrashError> move_to_trash(Env& env, std::string_view path, const FileStamp& stamp,
                                                      const TrashOwner& owner, const TrashHooks& hooks) {
  const auto slash = path.find_last_of('/');
  if (!path.starts_with('/') || slash == std::string_view::npos) return trash_fail(TrashFailure::Failed, EINVAL);
  const std::string name(path.substr(slash + 1));
  const std::string parent(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  if (!is_plain_entry_name(name)) return trash_fail(TrashFailure::Failed, EINVAL);
  // This one handle serves the stamp check, the move and the sync, so a parent renamed meanwhile
  // does not lead them to different folders.
  auto folder = DirHandle::open_path(parent);
  if (!folder) return trash_fail(TrashFailure::Failed, folder.error().code);

  auto trash = trash_for(env, path, stamp.device, owner);
  if (!trash) return std::unexpected(trash.error());
  // A topdir trash records the path relative to its top folder, which stays right when the drive
  // is mounted elsewhere.
  const std::string original = trash->topdir.empty() ? std::string(path) : relative_to(trash->topdir, path);
  const std::int64_t now = static_cast<std::int64_t>(env.unix_time_nanos() / 1'000'000'000);
  bool hooked = false;
  for (unsigned n = 1; n <= kMaxNameTries; ++n) {
    const std::string candidate = trash_candidate_name(name, n);
    const std::string info_name = candidate + ".trashinfo";
    // The info file reserves the name: whoever makes it first owns it.
    auto info = trash->info.create_file(info_name, 0600);
    if (!info) {
      if (info.error().code == EEXIST) continue;
      return trash_fail(TrashFailure::Failed, info.error().code);
    }
    const auto take_back = [&] {
      base::ignore_result(trash->info.remove_entry(info_name), "the reservation goes with the failed move");
    };
    OsStatus written = write_fd(info->get(), trash_info_text(original, now));
    // The info file reaches the disk before the file is moved, so an interruption between the two
    // leaves an info file without a file, not a trashed file without its origin.
    if (written && ::fsync(info->get()) != 0) written = os_fail(errno);
    // release() gives up ownership first, so the descriptor is not closed a second time; the
    // result counts because some file systems report a failed write only at close.
    if (written && ::close(info->release()) != 0) written = os_fail(errno);
    if (!written) {
      take_back();
      return trash_fail(TrashFailure::Failed, written.error().code);
    }
    // The exchange lets the hook run once, even when several names are tried.
    if (hooks.before_stamp_check && !std::exchange(hooked, true)) hooks.before_stamp_check();
    // Through the folder's descriptor, right before the rename on the same one.
    auto seen = folder->stat_entry(name);
    // Folders and links are refused here too. Code 0 says the entry was found but differs;
    // otherwise the stat's errno is passed on.
    if (!seen || seen->kind != FileKind::Regular || stamp_of(*seen) != stamp) {
      take_back();
      return trash_fail(TrashFailure::Changed, seen ? 0 : seen.error().code);
    }
    auto moved = move_entry(*folder, name, trash->files, candidate);
    if (!moved) {
      take_back();
      // A file of that name in files/ without its info: the next name.
      if (moved.error().code == EEXIST) continue;
      return trash_fail(TrashFailure::Failed, moved.error().code);
    }
    // The move has happened; a lost sync cannot undo it, and taking the info
    // file back now would hide the file in the trash.
    base::ignore_result(trash->files.sync(), "the rename is done");
    base::ignore_result(folder->sync(), "the rename is done");
    base::ignore_result(trash->info.sync(), "the info file was synced itself");
    return TrashedFile{trash->path / "files", candidate, trash->topdir.empty()};
  }
  return trash_fail(TrashFailure::Failed, EEXIST);
}

OsResult<fs::path> home_trash_files(Env& env, const TrashOwner& owner) {
  auto home = home_trash_path(env, owner);
  if (!home) return os_fail(ENOENT);
  // The handles are dropped at once; opening them is what makes and checks the folders.
  auto folders = open_home_trash(*home, true);
  if (!folders) return std::unexpected(folders.error());
  return *home / "files";
}

std::vector<fs::path> existing_trashes(Env& env, const TrashOwner& owner) {
  std::vector<fs::path> paths;
  for (const auto& trash : open_existing_trashes(env, owner)) paths.push_back(trash.path);
  return paths;
}

TrashSize measure_trashes(Env& env, const TrashOwner& owner) {
  TrashSize total;
  for (const auto& trash : open_existing_trashes(env, owner)) {
    // Info files are not counted, only what lies below the files folder.
    const auto size = walk_below(trash.files, false, 0);
    total.bytes += size.bytes;
    total.entries += size.entries;
  }
  return total;
}

TrashSize empty_trashes(Env& env, const TrashOwner& owner) {
  TrashSize total;
  for (const auto& trash : open_existing_trashes(env, owner)) {
    const auto freed = empty_trash(trash);
    total.bytes += freed.bytes;
    total.entries += freed.entries;
  }
  return total;
}

}  // namespace os

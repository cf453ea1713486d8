/*
 * Turns staged files and folders into finished outputs through a held-open Folder, without
 * replacing what already has the final name. Staging first sweeps the folder, once per process, of
 * entries left by processes that are gone, then creates the hidden name. Publishing tries a hard
 * link, then a no-replace rename, then an exclusive copy, going on only when an error says the
 * file system lacks the means. Ownership flags decide what the destructors remove, so create or
 * adopt has to come before publish. The later functions turn errno values, error texts and statvfs
 * figures into the short details appended to messages.
 */
#include "os/outputs.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "os/files.h"

namespace os {

namespace {

// Also sets how often a copy can be cancelled, since keep_going is asked once per piece.
constexpr std::size_t kCopyPiece = 256 * 1024;

// The answers of link(2) on a file system that has no hard links.
bool no_links_here(int code) { return code == EPERM || code == EOPNOTSUPP || code == EXDEV || code == EMLINK; }

}  // namespace

// The source is opened first, so a missing source leaves no empty target behind. If create_file
// fails, for example with EEXIST, the function returns before the cleanup below exists, and so the
// file that already holds the name is not removed.
OsStatus copy_no_replace(Folder& from_folder, std::string_view from, Folder& into, std::string_view to,
                         std::uint32_t mode, const std::function<bool()>& keep_going) {
  auto source = from_folder.open_file(from);
  if (!source) return std::unexpected(source.error());
  auto target = into.create_file(to, mode);
  if (!target) return std::unexpected(target.error());
  // Valid only once the target is ours: it closes and removes it, and hands back the error that
  // started the cleanup, not one from the cleanup itself.
  auto fail = [&](OsError error) -> OsStatus {
    base::ignore_result((*target)->close(), "cleanup; the failure is returned");
    base::ignore_result(into.remove(to), "cleanup; the failure is returned");
    return std::unexpected(error);
  };
  std::vector<char> piece(kCopyPiece);
  while (true) {
    // Asked before each read, the one that finds the end included. With full reads, a 600 KiB file
    // comes in pieces of 256, 256 and 88 KiB, and keep_going is asked four times.
    if (keep_going && !keep_going()) return fail(OsError{ECANCELED});
    auto got = (*source)->read_some(piece);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    if (auto written = write_all(**target, std::string_view(piece.data(), *got)); !written) {
      return fail(written.error());
    }
  }
  // Synced before success is reported, because a caller may remove the source right afterwards.
  if (auto synced = (*target)->sync(); !synced) return fail(synced.error());
  // A failed close can still mean lost data, so the target goes too. The cleanup is written out
  // here because fail would close the file a second time.
  if (auto closed = (*target)->close(); !closed) {
    base::ignore_result(into.remove(to), "cleanup; the failure is returned");
    return std::unexpected(closed.error());
  }
  return {};
}

OsStatus copy_no_replace(Folder& folder, std::string_view from, std::string_view to,
                         const std::function<bool()>& keep_going) {
  // When the mode cannot be read, 0644 stands in and the copy goes on; a source that cannot be
  // opened is then reported by the copy itself.
  auto info = folder.file_info(from, Follow::No);
  return copy_no_replace(folder, from, folder, to, info ? info->mode : 0644, keep_going);
}

// Rename is left out of the chain because it would take the source's name away. EEXIST from the
// link is returned as it is and does not lead to a copy.
OsResult<PublishedBy> publish_keeping_source(Folder& folder, std::string_view from, std::string_view to,
                                             const std::function<bool()>& keep_going) {
  auto linked = folder.link(from, folder, to);
  if (linked) return PublishedBy::Link;
  if (!no_links_here(linked.error().code)) return std::unexpected(linked.error());
  if (auto copied = copy_no_replace(folder, from, to, keep_going); !copied) return std::unexpected(copied.error());
  return PublishedBy::Copy;
}

// Each step down needs a particular error: the link must fail with one of the codes in
// no_links_here, then the rename with EINVAL. Anything else, EEXIST above all, ends the attempt,
// so a taken name is not tried again by another method.
OsResult<PublishedBy> publish_no_replace(Folder& folder, std::string_view from, std::string_view to,
                                         const std::function<bool()>& keep_going) {
  auto linked = folder.link(from, folder, to);
  if (linked) return PublishedBy::Link;
  if (!no_links_here(linked.error().code)) return std::unexpected(linked.error());
  auto renamed = folder.rename_no_replace(from, folder, to);
  if (renamed) return PublishedBy::Rename;
  if (renamed.error().code != EINVAL) return std::unexpected(renamed.error());
  if (auto copied = copy_no_replace(folder, from, to, keep_going); !copied) return std::unexpected(copied.error());
  return PublishedBy::Copy;
}

// Ownership moves with the name: the old object's owned_ becomes false, so its destructor removes
// nothing and the file is not deleted under the new owner.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      owned_(std::exchange(other.owned_, false)),
      published_(other.published_),
      leftover_(other.leftover_) {}

// Once published with no leftover, the hidden name is already gone, and removing it again could
// hit a file that someone else has since made under it.
StagedFile::~StagedFile() {
  if (owned_ && (!published_ || leftover_))
    base::ignore_result(folder_->remove(name_), "cleanup; the failure is returned");
}

OsResult<std::unique_ptr<WritableFile>> StagedFile::create(std::uint32_t mode) {
  remove_stale_staging_once(*folder_);
  auto file = folder_->create_file(name_, mode);
  // Set only on success: after EEXIST the name belongs to someone else, and the destructor must
  // leave it.
  if (file) owned_ = true;
  return file;
}

OsStatus StagedFile::publish(std::string_view to, const std::function<bool()>& keep_going) {
  auto published = publish_no_replace(*folder_, name_, to, keep_going);
  if (!published) return std::unexpected(published.error());
  published_ = true;
  // After a rename the hidden name no longer exists. After a link or copy it is still there; a
  // failed removal does not undo the output, it only sets leftover_ so that the destructor tries
  // again.
  if (*published != PublishedBy::Rename) leftover_ = !folder_->remove(name_);
  return {};
}

// Tries last + 1 names, as both ends count: with last = 2 it asks for candidates 0, 1 and 2. Only
// EEXIST moves on to the next. No keep_going is passed, so a copy made here cannot be cancelled.
OsResult<std::string> StagedFile::publish_numbered(const std::function<std::string(unsigned)>& candidate,
                                                   unsigned last) {
  for (unsigned n = 0; n <= last; ++n) {
    std::string name = candidate(n);
    auto published = publish(name);
    if (published) return name;
    if (published.error().code != EEXIST) return std::unexpected(published.error());
  }
  return os_fail(EEXIST);
}

void StagedFile::discard() {
  if (!owned_ || published_) return;
  base::ignore_result(folder_->remove(name_), "cleanup; the failure is returned");
  owned_ = false;
}

OsStatus publish_folder_no_replace(Folder& folder, std::string_view from, std::string_view to) {
  auto renamed = folder.rename_no_replace(from, folder, to);
  // EINVAL is taken to mean that the file system has no no-replace rename; success and other
  // errors are final.
  if (renamed || renamed.error().code != EINVAL) return renamed;
  // Follow::No makes a dangling link count as a taken name.
  if (folder.file_info(to, Follow::No)) return os_fail(EEXIST);
  return folder.rename(from, folder, to);
}

std::expected<bool, SwapError> swap_into_place(Folder& folder, std::string_view staged, std::string_view name,
                                               std::string_view backup) {
  bool moved_aside = false;
  if (auto there = folder.file_info(name, Follow::No); there) {
    if (auto moved = publish_folder_no_replace(folder, name, backup); !moved) {
      return std::unexpected(SwapError{SwapStep::MoveAside, moved.error()});
    }
    // Remembered for two uses: whether a failed second move has something to put back, and the
    // answer to the caller.
    moved_aside = true;
  } else if (there.error().code != ENOENT) {
    // Only ENOENT means that nothing stands at the name. With any other error it is unknown, so
    // the swap stops before moving anything.
    return std::unexpected(SwapError{SwapStep::MoveAside, there.error()});
  }
  if (auto placed = publish_folder_no_replace(folder, staged, name); !placed) {
    // The way back does not replace either, so a newcomer at the name is kept and the previous one
    // stays under the backup name.
    if (moved_aside)
      base::ignore_result(publish_folder_no_replace(folder, backup, name),
                          "the place failure is returned; what cannot move back stays under the backup name");
    return std::unexpected(SwapError{SwapStep::Place, placed.error()});
  }
  return moved_aside;
}

StagedFolder::~StagedFolder() {
  // The held folder is let go before its name and contents are removed.
  contents_.reset();
  if (created_ && !placed_) remove_tree(*parent_, name_);
}

OsStatus StagedFolder::create(std::uint32_t mode) {
  // The sweep runs before the new folder exists, as in StagedFile::create.
  remove_stale_staging_once(*parent_);
  auto made = parent_->make_folder(name_, mode);
  if (!made) return std::unexpected(made.error());
  contents_ = std::move(*made);
  created_ = true;
  return {};
}

std::expected<bool, SwapError> StagedFolder::swap_into(std::string_view name, std::string_view backup) {
  auto swapped = swap_into_place(*parent_, name_, name, backup);
  // This tests whether the swap succeeded, not the bool inside: an answer of false, nothing moved
  // aside, still counts as placed. After a failure the folder stays ours and the destructor
  // removes it.
  if (swapped) placed_ = true;
  return swapped;
}

// A path ending in a slash has no filename and gives EINVAL, as does the root. For /home/u/a/b/c
// with only /home/u there, the climb collects c, b, a and opens /home/u; the second loop then
// makes a, b and c in that order.
OsResult<std::unique_ptr<Folder>> open_private_folder(Env& env, const std::filesystem::path& path) {
  if (!path.is_absolute() || !path.has_filename()) return os_fail(EINVAL);
  // The deepest folder that is there, then the missing names made one by one.
  std::vector<std::string> missing{path.filename().native()};
  // The climb starts at the parent, so the last name always goes through the loop below, where
  // links are refused, even when the whole path exists.
  std::filesystem::path at = path.parent_path();
  OsResult<std::unique_ptr<Folder>> folder = os_fail(ENOENT);
  while (true) {
    folder = env.open_folder(at, {.follow = Follow::Yes});
    if (folder || folder.error().code != ENOENT || at == at.root_path()) break;
    missing.push_back(at.filename().native());
    at = at.parent_path();
  }
  if (!folder) return folder;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    auto next = (*folder)->make_folder(*name, 0700);
    // EEXIST is normal for a last name that is already there, and also covers another process
    // making the folder meanwhile. An existing folder keeps its mode; 0700 applies only to those
    // made here.
    if (!next && next.error().code == EEXIST) next = (*folder)->open_folder(*name, false);
    if (!next) return next;
    folder = std::move(next);
  }
  return folder;
}

OsStatus remove_tree_reporting(Folder& folder, std::string_view name) {
  auto info = folder.file_info(name, Follow::No);
  // Success on ENOENT also covers an entry that vanished between the listing and this call.
  if (!info) return info.error().code == ENOENT ? OsStatus{} : OsStatus(std::unexpected(info.error()));
  // A link is not a Directory under Follow::No, so the link itself is removed and its target left
  // alone.
  if (info->kind != FileKind::Directory) return folder.remove(name);
  auto inside = folder.open_folder(name, false);
  if (!inside) return std::unexpected(inside.error());
  auto names = (*inside)->list();
  if (!names) return std::unexpected(names.error());
  OsStatus first;
  for (const auto& each : *names) {
    auto removed = remove_tree_reporting(**inside, each);
    // Keeps the first error while the remaining entries are still tried.
    if (!removed && first) first = std::move(removed);
  }
  // With something left inside, removing the folder could only fail and would hide the real cause.
  if (!first) return first;
  return folder.remove_folder(name);
}

void remove_tree(Folder& folder, std::string_view name) {
  base::ignore_result(remove_tree_reporting(folder, name), "what cannot be removed stays, as callers expect");
}

// Device and inode together tell whether the path still leads to the held folder. If the present
// location cannot be read either, the judged path is the answer. Joining adds a slash only where
// needed: "/out" gives "/out/a.png" and "/" gives "/a.png".
std::string answer_path(Env& env, const Folder& folder, std::string_view judged, std::string_view name) {
  auto join = [&](std::string base) {
    if (!base.empty() && base.back() != '/') base += '/';
    return base::utf8_lossy(base + std::string(name));
  };
  auto opened = folder.info();
  auto named = env.file_info(std::filesystem::path(std::string(judged)), Follow::Yes);
  if (opened && named && opened->device == named->device && opened->inode == named->inode) {
    return join(std::string(judged));
  }
  auto now = folder.location();
  if (!now) return join(std::string(judged));
  return join(now->native());
}

namespace {

constexpr std::string_view kStagingPrefix = ".plovarix-";
// A renamed user file waiting for its batch's recovery, and partial files
// named by a page's own id: never a leftover to remove here.
constexpr std::array<std::string_view, 2> kNeverStale = {".plovarix-rename-", ".plovarix-docx-"};

// Signal 0 only checks that the process exists. EPERM means it runs under another user, so only
// ESRCH counts as gone. Callers pass ids above 1, since kill gives 0 and negative numbers a group
// meaning.
bool process_alive(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// What an unprivileged user may still fill of the disk that holds `folder`
// (df's "Avail"), saturating; none when the folder cannot be reached.
std::optional<std::uint64_t> available_bytes(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // Some file systems may leave f_frsize at zero; the block size then serves as the unit.
  const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  const std::uint64_t blocks = info.f_bavail;
  if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
  return blocks * unit;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// For ".plovarix-pdf-split-4321-0" the words "pdf" and "split" are skipped, 4321 is the process id
// and "0" is the word after it. ".plovarix-pdf-4321" is not stale, because no dash follows the
// number.
bool is_stale_staging_name(std::string_view name, const std::function<bool(int)>& alive) {
  if (!name.starts_with(kStagingPrefix)) return false;
  for (std::string_view never : kNeverStale)
    if (name.starts_with(never)) return false;
  // The process id is the first all-digit word after the tool's words, and a
  // word of the staging's own follows it.
  std::string_view rest = name.substr(kStagingPrefix.size());
  while (true) {
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view word = rest.substr(0, dash);
    rest = rest.substr(dash + 1);
    if (!all_digits(word)) continue;
    // Nine digits at most keep stoi within an int: 999999999 fits, while ten digits may not.
    if (word.size() > 9 || rest.empty()) return false;
    const int pid = std::stoi(std::string(word));
    // This process's own id is left out, since its staged files may still be in use.
    return pid > 1 && pid != ::getpid() && !alive(pid);
  }
}

// With ".png", "page.png.4321.part" loses ".part", then splits at the last dot into "page.png" and
// 4321. ".png.4321.part" is refused, because the final name must be longer than the extension
// alone.
bool is_stale_pid_part_name(std::string_view name, std::string_view extension,
                            const std::function<bool(int)>& alive) {
  constexpr std::string_view kPart = ".part";
  if (!name.ends_with(kPart)) return false;
  std::string_view rest = name.substr(0, name.size() - kPart.size());
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view word = rest.substr(dot + 1);
  rest = rest.substr(0, dot);
  if (!all_digits(word) || word.size() > 9 || rest.size() <= extension.size() || !rest.ends_with(extension))
    return false;
  const int pid = std::stoi(std::string(word));
  return pid > 1 && pid != ::getpid() && !alive(pid);
}

namespace {

void remove_stale(Folder& folder, const std::function<bool(std::string_view)>& stale) {
  auto names = folder.list();
  if (!names) return;
  for (const std::string& name : *names) {
    if (!stale(name)) continue;
    auto info = folder.file_info(name, Follow::No);
    // A matching name is not enough: the entry must belong to the effective user, and only folders
    // and regular files are removed, so links and sockets stay.
    if (!info || info->owner != ::geteuid()) continue;
    if (info->kind == FileKind::Directory)
      remove_tree(folder, name);
    else if (info->kind == FileKind::Regular)
      base::ignore_result(folder.remove(name), "a leftover that cannot go stays until the next try");
  }
}

// Whether this process has not yet swept `folder` for `kind`.
bool first_sweep(Folder& folder, std::string_view kind) {
  // Guards the set, which lives as long as the process and is shared by its threads.
  static std::mutex mutex;
  // A folder removed and made again may come back under the same inode: its
  // birth tells them apart where the file system keeps one.
  static std::set<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::string>> swept;
  auto info = folder.info();
  // Nothing is recorded here, so the next staging in this folder asks again.
  if (!info) return false;
  std::lock_guard lock(mutex);
  // The folder is marked before the sweep runs, so a sweep that fails is not repeated by this
  // process. The kind is part of the key: the empty one stands for hidden staging names, and an
  // extension is counted separately.
  return swept.emplace(info->device, info->inode, info->birth_ns.value_or(0), std::string(kind)).second;
}

}  // namespace

void remove_stale_staging(Folder& folder) {
  remove_stale(folder, [](std::string_view name) { return is_stale_staging_name(name, process_alive); });
}

void remove_stale_staging_once(Folder& folder) {
  if (first_sweep(folder, {})) remove_stale_staging(folder);
}

void remove_stale_pid_parts_once(Folder& folder, std::string_view extension) {
  if (!first_sweep(folder, extension)) return;
  remove_stale(folder, [extension](std::string_view name) {
    return is_stale_pid_part_name(name, extension, process_alive);
  });
}

// Unknown free space is written as 0. A write of 5000000 bytes with 1200 free gives
// ":no-space:5000000:1200".
std::string output_fault_detail(int error, const std::filesystem::path& folder, std::uint64_t needed_bytes) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: {
      return ":no-space:" + std::to_string(needed_bytes) + ":" + std::to_string(available_bytes(folder).value_or(0));
    }
    case EROFS:
    case EACCES:
    case EPERM:
      return ":read-only";
    case ENOENT:
    case ESTALE:
    case ENODEV:
    case EIO:
      // A folder removed, or a disk pulled, meanwhile.
      if (!available_bytes(folder)) return ":folder-missing";
      return {};
    default:
      return {};
  }
}

// The last marker wins, so an error quoted earlier in the text is passed over. "(os error 28)"
// gives 28; an empty, non-numeric or longer than six-digit number gives 0, which also keeps stoi
// in range.
int os_error_code_of(std::string_view text) {
  constexpr std::string_view marker = "(os error ";
  const std::size_t at = text.rfind(marker);
  if (at == std::string_view::npos) return 0;
  std::string_view digits = text.substr(at + marker.size());
  const std::size_t end = digits.find(')');
  if (end == std::string_view::npos || !all_digits(digits.substr(0, end)) || end > 6) return 0;
  return std::stoi(std::string(digits.substr(0, end)));
}

std::string folder_write_fault(const std::filesystem::path& folder) {
  std::filesystem::path at = folder;
  struct statvfs info {};
  // Climbs only on ENOENT, and stops with no detail when no name is left to drop.
  while (::statvfs(at.c_str(), &info) != 0) {
    if (errno != ENOENT || !at.has_relative_path()) return {};
    at = at.parent_path();
  }
  struct stat there {};
  if (::stat(at.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) return {};
  // Making an entry in a folder needs both write and search permission, so both are asked for.
  if ((info.f_flag & ST_RDONLY) != 0 || ::access(at.c_str(), W_OK | X_OK) != 0) return ":read-only";
  // The size needed is not known here, hence the zero in its place.
  if (info.f_bavail == 0) return ":no-space:0:0";
  return {};
}

// A text without an errno gives code 0, which adds nothing, so it comes back unchanged.
std::string with_output_fault(std::string text, const std::filesystem::path& folder, std::uint64_t needed_bytes) {
  text += output_fault_detail(os_error_code_of(text), folder, needed_bytes);
  return text;
}

int output_error_in_report(std::string_view report) {
  struct Sentence {
    std::string_view text;
    int code;
  };
  // The C library's own sentences, which ffmpeg, qpdf and LibreOffice print.
  static constexpr std::array<Sentence, 5> sentences = {{
      {"No space left on device", ENOSPC},
      {"Disk quota exceeded", EDQUOT},
      {"Read-only file system", EROFS},
      {"Permission denied", EACCES},
      {"Stale file handle", ESTALE},
  }};
  // The table's order decides, not the place in the report: one with both "Permission denied" and
  // "No space left on device" gives ENOSPC.
  for (const Sentence& each : sentences)
    if (report.find(each.text) != std::string_view::npos) return each.code;
  return 0;
}

std::optional<std::string> missing_space_detail(const std::filesystem::path& folder, std::uint64_t needed_bytes) {
  auto available = available_bytes(folder);
  if (!available) return std::nullopt;
  // Room for the file system's own blocks and the staging of the next file.
  const std::uint64_t margin = 64 * 1024 + needed_bytes / 100;
  // For 10000000 bytes the margin is 65536 + 100000, so 10165536 must be free. The detail leaves
  // the margin out, so its free figure can exceed the needed one, as with 10100000 free.
  if (*available >= needed_bytes + margin) return std::nullopt;
  return ":no-space:" + std::to_string(needed_bytes) + ":" + std::to_string(*available);
}

}  // namespace os

#pragma once
// The one way a tool's output comes into being: written under a hidden name
// in its output folder, which is held open (see Folder), then published under
// its final name without replacing anything, or under the first free name of
// a numbered series.
//
// What is atomic: the final name appears with the whole file or not at all
// (a hard link, or a no-replace rename where the file system has no links).
// Only where it has neither (some network shares) is the final name created
// exclusively and the file copied into it; a failed copy removes it again.
// What a crash leaves behind: at most the hidden name. What the caller does:
// sync the file before publishing when it must survive a power loss, and
// choose the names; the publisher keeps every caller's own names and texts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/env.h"

namespace os {

enum class PublishedBy { Link, Rename, Copy };

// Gives the file `from` of `folder` the name `to` as well, never replacing
// anything: EEXIST when `to` is taken. `from` is left in place (Link, Copy)
// or gone (Rename); `keep_going` is asked between the pieces of a copy.
OsResult<PublishedBy> publish_no_replace(Folder& folder, std::string_view from, std::string_view to,
                                         const std::function<bool()>& keep_going = {});

// The same, but `from` always stays (a link, or a copy where the file system
// has no links): for a set of outputs published all or none, whose staged
// files must outlive an attempt that is taken back.
OsResult<PublishedBy> publish_keeping_source(Folder& folder, std::string_view from, std::string_view to,
                                             const std::function<bool()>& keep_going = {});

// The copy on its own: `to` created exclusively (EEXIST when taken) with
// `from`'s mode less the umask, filled, synced, and removed again when any
// of that fails or `keep_going` answers false (ECANCELED).
OsStatus copy_no_replace(Folder& folder, std::string_view from, std::string_view to,
                         const std::function<bool()>& keep_going = {});
// The same from one folder into another, `to` made with `mode` less the umask.
OsStatus copy_no_replace(Folder& from_folder, std::string_view from, Folder& into, std::string_view to,
                         std::uint32_t mode, const std::function<bool()>& keep_going = {});

// The hidden names this program stages its outputs under carry the id of
// the process that made them (".plovarix-<tool>-<pid>-..."): what a process
// that is gone (killed, or the machine lost power) left behind is removed,
// files and folders alike. Only entries owned by this user whose process is
// gone are touched; a renamed user file of an unfinished rename batch and
// page-made names without a process id are never.
bool is_stale_staging_name(std::string_view name, const std::function<bool(int)>& process_alive);
void remove_stale_staging(Folder& folder);
// The same at most once per folder in this process: the first time anything
// is staged there.
void remove_stale_staging_once(Folder& folder);
// The same for a tool whose temporary name is fixed in another form:
// "<final name>.<pid>.part", the final name ending in `extension` (".png").
bool is_stale_pid_part_name(std::string_view name, std::string_view extension,
                            const std::function<bool(int)>& process_alive);
void remove_stale_pid_parts_once(Folder& folder, std::string_view extension);

// A file under a hidden name in an output folder, removed when dropped
// unless it was published. It is ours to remove only once it was made
// through create() or adopted (made through the folder under name()), so a
// name someone else holds is never removed.
class StagedFile {
 public:
  StagedFile(std::shared_ptr<Folder> folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  Folder& folder() const { return *folder_; }
  const std::shared_ptr<Folder>& shared_folder() const { return folder_; }
  const std::string& name() const { return name_; }

  // The file, new (EEXIST when the name is taken), with `mode` less the umask.
  OsResult<std::unique_ptr<WritableFile>> create(std::uint32_t mode);
  // The file was made under name() another way; it is now ours.
  void adopt() { owned_ = true; }

  // Publishes under `to`; EEXIST when it is taken (the staged file stays).
  // The hidden name is then removed; when that fails the output stands and
  // leftover() tells, and the drop tries once more.
  OsStatus publish(std::string_view to, const std::function<bool()>& keep_going = {});
  // The first free name of candidate(0), candidate(1) ... candidate(last):
  // the name used. EEXIST when every one is taken; any other error ends the
  // search with that error.
  OsResult<std::string> publish_numbered(const std::function<std::string(unsigned)>& candidate, unsigned last);

  bool published() const { return published_; }
  bool leftover() const { return leftover_; }
  // Removes the file now, unless published (an error of that is ignored).
  void discard();
  // Leaves the file to whoever holds its name now: it is not removed.
  void release() { owned_ = false; }

 private:
  std::shared_ptr<Folder> folder_;
  std::string name_;
  bool owned_ = false;
  bool published_ = false;
  bool leftover_ = false;
};

// Why a write into an output folder failed, in a form the pages turn into a
// sentence the user can act on, appended to the area's own code or text:
// ":no-space:<bytes needed>:<bytes free>" for a full disk (or quota),
// ":read-only" for a folder that cannot be written, ":folder-missing" for a
// folder removed meanwhile; empty for any other error.
std::string output_fault_detail(int error, const std::filesystem::path& folder, std::uint64_t needed_bytes);
// For a road that knows only that its output folder could not be made or
// written: what the nearest existing folder on the way tells (a read-only
// disk or one the user may not write, or a full disk), the same details.
std::string folder_write_fault(const std::filesystem::path& folder);
// The errno a system text ends with ("... (os error 28)"), 0 without one.
int os_error_code_of(std::string_view text);
// `text` with the output_fault_detail of the errno it ends with.
std::string with_output_fault(std::string text, const std::filesystem::path& folder, std::uint64_t needed_bytes);
// The errno an engine's report names for its output, from the system
// sentences it prints ("No space left on device"), 0 when it names none.
int output_error_in_report(std::string_view report);
// Before long work whose output size is known: the ":no-space:N:M" detail
// when the disk of `folder` has less than `needed_bytes` free (with a small
// margin for the file system's own blocks), nothing when it fits or the
// free space cannot be read.
std::optional<std::string> missing_space_detail(const std::filesystem::path& folder, std::uint64_t needed_bytes);

// Moves the finished folder `from` of `folder` to `to` unless `to` exists
// (EEXIST), which is never replaced, not even an empty folder. Where the file
// system cannot rename without replacing, `to` is checked first, then the
// folder renamed.
OsStatus publish_folder_no_replace(Folder& folder, std::string_view from, std::string_view to);

// Where swap_into_place stopped: moving the previous one aside, or putting
// the staged one in its place (the previous one is then back, or under the
// backup name when its own name was taken meanwhile).
enum class SwapStep { MoveAside, Place };
struct SwapError {
  SwapStep step = SwapStep::Place;
  OsError error;
};

// Installs the finished `staged` (a file or a folder) of `folder` under
// `name`, for runtimes and models: what stands at `name` is first moved to
// `backup`, then `staged` moved to `name`. Neither move replaces anything
// (EEXIST): a `backup` left by someone else stops the swap before anything
// moved, and a `name` taken between the two moves keeps the newcomer, the
// previous one staying under `backup`. When the second move fails the
// previous one is moved back. The answer tells whether a previous one was
// moved aside: it is the caller's to keep or to remove (remove_tree).
//
// Each move is atomic. A crash between them leaves nothing at `name` and the
// previous one under `backup`, which the caller's next start puts back. The
// caller syncs the staged contents before, and `folder` after, where the
// install must survive a power loss.
std::expected<bool, SwapError> swap_into_place(Folder& folder, std::string_view staged, std::string_view name,
                                               std::string_view backup);

// A folder made under a name of the caller's in `parent` for an install,
// removed with everything below it when dropped unless it was swapped into
// place. It is ours to remove only once create() made it.
class StagedFolder {
 public:
  StagedFolder(std::shared_ptr<Folder> parent, std::string name)
      : parent_(std::move(parent)), name_(std::move(name)) {}
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  ~StagedFolder();

  // Makes the folder (`mode` less the umask; EEXIST when the name is taken)
  // and holds it open, to be filled through contents().
  OsStatus create(std::uint32_t mode);
  Folder& contents() const { return *contents_; }
  Folder& parent() const { return *parent_; }
  const std::string& name() const { return name_; }

  // swap_into_place of the filled folder; once in place it is no longer ours.
  std::expected<bool, SwapError> swap_into(std::string_view name, std::string_view backup);

 private:
  std::shared_ptr<Folder> parent_;
  std::string name_;
  std::unique_ptr<Folder> contents_;
  bool created_ = false;
  bool placed_ = false;
};

// The folder at the absolute `path`, held open: folders missing on the way
// are made private to the user (0700), links above the last name are
// followed as a path lookup would, and the last name is never a link (ELOOP).
OsResult<std::unique_ptr<Folder>> open_private_folder(Env& env, const std::filesystem::path& path);

// Removes `name` in `folder` with everything below it, never following a
// link; what cannot be removed stays.
void remove_tree(Folder& folder, std::string_view name);
// The same for a caller that must know whether it all went: nothing there is
// success; otherwise the first failed call's error, after the rest was tried.
OsStatus remove_tree_reporting(Folder& folder, std::string_view name);

// `judged` joined with `name` while `judged` still leads to `folder`, else
// the folder's present location joined with `name`: an answer that names
// where the file really is, even after the folder's path was swapped.
std::string answer_path(Env& env, const Folder& folder, std::string_view judged, std::string_view name);

}  // namespace os

/*
 * Finds files with equal contents under a set of roots by narrowing the candidates step by step:
 * same size, same sample digest, same whole digest, then a comparison byte by byte.
 * run_duplicate_scan turns a request into roots and types and hands them to a Scan, whose run()
 * works the stages in that order, each consuming the groups of the one before. The shared
 * DuplicateScanState carries the session, asked again and again whether the scan may go on, and
 * the progress that others can read meanwhile. Unreadable files and folders are mostly counted as
 * skipped, while a session that has ended stops the scan with its error.
 */
#include "native_runtime/duplicate_files/pipeline.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/scan_safety/scan_paths.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "native_runtime/duplicate_files/hashing.h"
#include "os/dir_handle.h"
#include "os/env.h"
#include "os/file_attributes.h"
#include "os/mounts.h"
#include "payload/path_rules.h"

namespace native_runtime::duplicate_files {
namespace {

namespace scan_safety = core::scan_safety;
namespace scan_sessions = core::scan_sessions;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Lower case and without the dot, because extensions are lowered before they are looked up. The
// length also bounds how many types a request may name.
const std::vector<std::string_view> kTypes = {
    "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md",  "csv", "rtf", "odt", "jpg", "jpeg",
    "png", "webp", "gif", "bmp", "tif", "tiff", "svg", "heic", "mp3", "wav", "flac", "aac", "m4a", "ogg",
    "wma", "mp4", "mkv", "mov", "avi", "webm", "m4v", "wmv", "zip", "7z",  "rar", "tar", "gz",  "bz2"};

// The text after the last "." of a name; none without one, or when the only
// "." comes first.
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz", and "notes." gives an empty text, which matches no supported type.
  return name.substr(dot + 1);
}

// A folder that already ends in "/" gets no second one: "/" and "home" give "/home".
std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string_view final_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file the walk kept: its folder (an index into the walk's folder list)
// and its name, so the folder's path is held once, not once per file.
struct WalkFile {
  // Index into walked_, valid until size_stage clears that list.
  std::uint32_t folder = 0;
  std::string name;
  os::FileInfo info;
};

struct WalkedFolder {
  std::string path;
  // The device of the scan root, not of this folder; opening a candidate compares the file's
  // device with it.
  std::uint64_t root_device = 0;
};

struct PendingFolder {
  std::string path;
  std::uint64_t root_device = 0;
};

// One scan, good for a single run(): the stages empty the stack, the size map and the folder list
// as they go. It holds references to its arguments, which must outlive it.
class Scan {
 public:
  Scan(const std::vector<std::string>& roots, bool recursive, const TypeSet& types, DuplicateScanState& state,
       const std::vector<std::string>& install_locations)
      : roots_(roots),
        recursive_(recursive),
        types_(types),
        state_(state),
        env_(state.env()),
        installs_(install_locations) {}

  base::Result<std::vector<DuplicateGroup>> run() {
    start_ms_ = env_.monotonic_millis();
    stage_start_ms_ = start_ms_;
    enter_stage("walking");
    if (auto table = os::read_mount_table(env_)) mounts_ = std::move(*table);
    for (const auto& root : roots_) {
      scan_sessions::register_scan_root(*state_.session, root);
      std::uint64_t device = 0;
      // Links are followed here, so the device is that of the folder the root leads to. Every
      // folder found below inherits it.
      if (auto info = env_.file_info(std::filesystem::path(root), os::Follow::Yes)) device = info->device;
      stack_.push_back({root, device});
    }
    if (auto walked = walk(); !walked) return std::unexpected(walked.error());

    std::vector<CandidateGroup> groups;
    if (auto sized = size_stage(groups); !sized) return std::unexpected(sized.error());
    // Ended after size_stage, so grouping by size counts as part of the walking time.
    end_stage("walking");
    set_stage("sampling", groups, false);

    auto sampled = digest_stage(groups, true);
    if (!sampled) return std::unexpected(sampled.error());
    end_stage("sampling");
    set_stage("hashing", *sampled, true);

    auto hashed = digest_stage(*sampled, false);
    if (!hashed) return std::unexpected(hashed.error());
    end_stage("hashing");
    state_.session->mark_complete();
    set_stage("comparing", *hashed, true);

    std::vector<DuplicateGroup> result;
    for (auto& group : *hashed)
      if (auto compared = compare_group(group, result); !compared) return std::unexpected(compared.error());

    if (auto live = check(); !live) return std::unexpected(live.error());
    // The groups are stored before the stage becomes "done", so whoever waits for that stage does
    // not look too early.
    base::ignore_result(state_.groups_lock.with_lock([&]() -> base::Status {
      state_.groups = result;
      return base::ok();
    }),
                        "a broken groups lock leaves no groups to recycle; the scan's own answer stands");
    const std::uint64_t now = env_.monotonic_millis();
    // The last stage's time, the total and "done" go into one update instead of through end_stage
    // and enter_stage.
    state_.update_progress([&](DuplicateScanProgress& p) {
      p.stage = "done";
      p.stage_ms["comparing"] = now - stage_start_ms_;
      p.elapsed_ms = now - start_ms_;
    });
    if (state_.hooks.on_stage) state_.hooks.on_stage("done");
    return result;
  }

 private:
  base::Status check() const { return scan_sessions::check_scan_session(*state_.session); }

  // Adds one to whichever counter the member pointer names.
  void count(std::uint64_t DuplicateScanProgress::* field) {
    state_.update_progress([field](DuplicateScanProgress& p) { ++(p.*field); });
  }

  void enter_stage(std::string_view stage) {
    state_.update_progress([stage](DuplicateScanProgress& p) { p.stage = std::string(stage); });
    if (state_.hooks.on_stage) state_.hooks.on_stage(stage);
  }

  // Records the time since the previous stage ended and restarts the clock. If walking ends at 500
  // ms and sampling at 800 ms, sampling is given 300.
  void end_stage(const char* stage) {
    const std::uint64_t now = env_.monotonic_millis();
    const std::uint64_t took = now - stage_start_ms_;
    stage_start_ms_ = now;
    state_.update_progress([&](DuplicateScanProgress& p) { p.stage_ms[stage] = took; });
  }

  // Publishes how many files enter the stage before announcing it. Hashing and comparing set
  // checked_files back to 0, as both count their candidates afresh.
  void set_stage(std::string_view stage, const std::vector<CandidateGroup>& groups, bool reset_checked) {
    std::uint64_t files = 0;
    for (const auto& group : groups) files += group.size();
    state_.update_progress([&](DuplicateScanProgress& p) {
      if (reset_checked) p.checked_files = 0;
      p.candidate_files = files;
    });
    enter_stage(stage);
  }

  bool in_install_location(std::string_view path) const {
    for (const auto& location : installs_)
      if (scan_safety::path_starts_with_ignoring_case(location, path)) return true;
    return false;
  }

  // The walk's counters, added to the progress once per folder.
  struct WalkCounts {
    // Also counts a read of the listing that failed, but not the end of the listing.
    std::uint64_t visited = 0;
    std::uint64_t filtered = 0;
    std::uint64_t skipped = 0;
    std::uint64_t scanned = 0;
  };

  void add_counts(WalkCounts& counts) {
    state_.update_progress([&counts](DuplicateScanProgress& p) {
      p.visited_entries += counts.visited;
      p.filtered_files += counts.filtered;
      p.skipped += counts.skipped;
      p.scanned_files += counts.scanned;
    });
    // Set back to zero, or the next call would add the same entries again.
    counts = {};
  }

  // Goes through the folders with a stack instead of recursion, so deep trees cannot exhaust the
  // call stack. A folder that cannot be checked or opened is skipped; an error comes back when the
  // session check fails.
  base::Status walk() {
    os::EntryReader reader;
    WalkCounts counts;
    while (!stack_.empty()) {
      PendingFolder folder = std::move(stack_.back());
      stack_.pop_back();
      if (auto live = check(); !live) return live;
      // Checked when the folder is taken off the stack, since it may have changed after it was
      // pushed. The roots, which no walk_folder call has tested, pass the install check here too.
      if (!scan_safety::ensure_local_real_path(env_, mounts_, folder.path) || in_install_location(folder.path)) {
        count(&DuplicateScanProgress::skipped);
        continue;
      }
      auto handle = os::DirHandle::open_path(folder.path);
      auto self = handle ? handle->stat_self() : os::OsResult<os::FileInfo>(std::unexpected(handle.error()));
      if (!self || !reader.start(*handle)) {
        count(&DuplicateScanProgress::skipped);
        continue;
      }
      // The protected-folder rules, worked out once for every entry here.
      const auto protected_here = protected_paths_.folder(folder.path);
      // Must come before walk_folder, which files its finds under the last index of walked_.
      walked_.push_back({folder.path, folder.root_device});
      auto walked = walk_folder(folder, *handle, *self, reader, protected_here, counts);
      // Added before the result is looked at, so a stopped scan still reports what it saw in this
      // folder.
      add_counts(counts);
      if (!walked) return walked;
    }
    return base::ok();
  }

  // Sorts the entries of one folder into candidates, folders to visit and things passed over. An
  // unreadable listing or the file limit still returns ok; an error means the session check
  // failed.
  base::Status walk_folder(const PendingFolder& folder, const os::DirHandle& handle, const os::FileInfo& self,
                           os::EntryReader& reader, const scan_safety::ProtectedPathRules::Folder& protected_here,
                           WalkCounts& counts) {
    while (true) {
      if (auto live = check(); !live) return live;
      auto entry = reader.next();
      if (entry && !*entry) break;
      // A large folder still shows its progress as it goes.
      if (++counts.visited % 1024 == 0) add_counts(counts);
      if (!entry) {
        // The rest of the listing cannot be read.
        ++counts.skipped;
        break;
      }
      const std::string_view name = (*entry)->name;
      auto info = handle.stat_entry(name);
      if (!info) {
        ++counts.skipped;
        continue;
      }
      const auto attributes = os::attributes_of(*info, name, self.device);
      const bool link = attributes.name_surrogate;
      const bool directory = info->kind == os::FileKind::Directory && !link;
      // A link is neither directory nor plain_file: it passes by the type filter, and if the mask
      // lets it through it is dropped at the directory test further down.
      const bool plain_file = info->kind != os::FileKind::Directory && !link;
      // Tested before the protection rules, so an unwanted type counts as filtered even where it
      // would also be protected. Empty files are dropped here as well.
      if (plain_file) {
        const auto extension = extension_of(name);
        if (!extension || !base::is_valid_utf8(*extension) || !types_.contains(base::ascii_lower(*extension)) ||
            info->size == 0) {
          ++counts.filtered;
          continue;
        }
      }
      const std::uint32_t mask = directory ? os::kProtectionMask : os::kWalkExclusionMask;
      if ((attributes.bits & mask) != 0 || protected_here.covers_entry(name)) {
        ++counts.skipped;
        continue;
      }
      if (plain_file) {
        // scanned_ runs over all folders, unlike counts.scanned, which is reset. Exactly
        // kWalkFileLimit files are not a truncation; the next matching one is.
        if (scanned_ >= kWalkFileLimit) {
          add_counts(counts);
          state_.update_progress([](DuplicateScanProgress& p) {
            p.truncated = true;
            p.limit_reason = "files";
          });
          // Emptying the stack ends the walk without an error, and the later stages work on the
          // files found so far.
          stack_.clear();
          return base::ok();
        }
        // The map keeps sizes in ascending order, so groups reach the later stages smallest files
        // first.
        sizes_[info->size].push_back({static_cast<std::uint32_t>(walked_.size() - 1), std::string(name), *info});
        ++scanned_;
        ++counts.scanned;
        continue;
      }
      if (!directory) continue;
      std::string path = join_path(folder.path, name);
      // The folder rules of the walk: protected, named like a build or cache
      // folder, or an installed program's.
      if (scan_safety::is_skipped_scan_dir_name(name) || in_install_location(path)) {
        ++counts.skipped;
        continue;
      }
      // Without recursion the folders are still tested and counted, but just the entries directly
      // in the roots become candidates.
      if (recursive_) stack_.push_back({std::move(path), folder.root_device});
    }
    return base::ok();
  }

  // Turns the files of each size into a candidate group and gives the walk's memory back. A size
  // met once cannot have a duplicate, so its file is neither registered nor read.
  base::Status size_stage(std::vector<CandidateGroup>& groups) {
    for (auto& [size, files] : sizes_) {
      if (files.size() < 2) continue;
      CandidateGroup group;
      group.reserve(files.size());
      for (auto& file : files) {
        if (auto live = check(); !live) return live;
        const WalkedFolder& folder = walked_[file.folder];
        std::string path = join_path(folder.path, file.name);
        // The walk's own stat, links not followed, names the file: its identity.
        if (file.info.link_count != 1) {
          // open_walked_candidate refuses files with more than one link too, so dropping them here
          // saves the reads.
          count(&DuplicateScanProgress::skipped);
          continue;
        }
        // Ties the path to the device and inode the walk saw; compare_group asks the same session
        // to verify the path before opening it.
        scan_sessions::register_scanned_file(*state_.session, path, file.info,
                                             scan_safety::FileIdentity{file.info.device, file.info.inode});
        group.push_back({std::move(path), folder.root_device, std::nullopt});
      }
      // Tested again because hard-linked files may have left the group: three files of one size,
      // two of them dropped, leave nothing to compare.
      if (group.size() >= 2) groups.push_back(std::move(group));
      // Swapping with an empty vector releases the storage at once, where clear() would keep the
      // capacity while the other sizes are worked.
      std::vector<WalkFile>().swap(files);
    }
    sizes_.clear();
    // Each candidate now holds its full path, so the folder list is no longer needed.
    walked_.clear();
    walked_.shrink_to_fit();
    return base::ok();
  }

  // Splits each group by digest and gathers the parts; the input groups are moved from and must
  // not be used afterwards. Files alone with their digest drop out. The sampling pass leaves whole
  // digests of small files in the candidates, and the second pass takes those instead of reading
  // again.
  base::Result<std::vector<CandidateGroup>> digest_stage(std::vector<CandidateGroup>& groups, bool sample) {
    std::vector<CandidateGroup> out;
    for (auto& group : groups) {
      auto split = split_group_by_digest(std::move(group), sample, state_);
      if (!split) return std::unexpected(split.error());
      for (auto& sub : *split) out.push_back(std::move(sub));
    }
    return out;
  }

  struct ComparisonMember {
    std::string path;
    os::FileInfo info;  // of the open file
  };
  // Files found equal so far. The keeper stays open for comparison with later candidates and is
  // also the first member.
  struct ComparisonClass {
    OpenCandidate keeper;
    std::vector<ComparisonMember> members;
  };

  // Settles by content what the digests suggest: each file is compared with the keeper of every
  // class until one matches, or else opens a class of its own. For A, B and C with A equal to C,
  // the classes are {A, C} and {B}, and one group is reported.
  base::Status compare_group(CandidateGroup& group, std::vector<DuplicateGroup>& result) {
    // Path order decides which file becomes the keeper and how the files are listed, whatever
    // order the hash workers finished in.
    std::stable_sort(group.begin(), group.end(), [](const Candidate& a, const Candidate& b) {
      return payload::compare_paths_by_components(a.path, b.path, payload::PathStyle::Posix) < 0;
    });
    std::vector<ComparisonClass> classes;
    for (const auto& candidate : group) {
      if (auto live = check(); !live) return live;
      count(&DuplicateScanProgress::checked_files);
      if (state_.hooks.before_compare) state_.hooks.before_compare(candidate.path);
      if (!scan_sessions::verify_scanned_file(*state_.session, payload::display_path_string(std::string_view(candidate.path)),
                                             &mounts_)) {
        count(&DuplicateScanProgress::skipped);
        continue;
      }
      auto opened = open_walked_candidate(env_, candidate.path, candidate.root_device);
      if (!opened) {
        count(&DuplicateScanProgress::skipped);
        continue;
      }
      bool placed = false;
      for (auto& klass : classes) {
        auto equal = compare_open_candidates(klass.keeper, *opened, buffers_, state_);
        // Unlike a file that cannot be opened, a read that fails during a comparison ends the
        // whole scan.
        if (!equal) return std::unexpected(equal.error());
        if (*equal) {
          klass.members.push_back({candidate.path, opened->info});
          placed = true;
          break;
        }
      }
      if (!placed) {
        // Copied first, because the next line moves the opened file into the class before it
        // builds the member.
        const os::FileInfo info = opened->info;
        classes.push_back({std::move(*opened), {{candidate.path, info}}});
      }
    }
    for (auto& klass : classes) {
      // Closes the keeper once all comparisons of the group are over.
      klass.keeper.fd = os::UniqueFd();
      if (klass.members.size() < 2) continue;
      DuplicateGroup out;
      for (const auto& member : klass.members) {
        // The stat its open took, which the comparison read up to.
        DuplicateFile file;
        file.path = payload::display_path_string(std::string_view(member.path));
        file.name = base::utf8_lossy(final_name(member.path));
        file.size_bytes = member.info.size;
        // A time before 1970 is negative and would turn into a huge unsigned number, so the field
        // keeps its default. 1,500,000,000 ns becomes 1 second.
        if (member.info.modified_ns >= 0)
          file.modified_at = static_cast<std::uint64_t>(member.info.modified_ns) / 1'000'000'000;
        out.files.push_back(std::move(file));
      }
      // result is shared by all groups of the scan, so its size before the push gives a fresh
      // number: group-0, group-1 and so on.
      out.id = "group-" + std::to_string(result.size());
      result.push_back(std::move(out));
    }
    return base::ok();
  }

  const std::vector<std::string>& roots_;
  const bool recursive_;
  const TypeSet& types_;
  DuplicateScanState& state_;
  os::Env& env_;
  const std::vector<std::string>& installs_;
  os::MountTable mounts_;
  // Built from env_, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  const scan_safety::ProtectedPathRules protected_paths_{env_};
  // Allocated once and reused by every comparison of the scan.
  ComparisonBuffers buffers_;
  std::vector<PendingFolder> stack_;
  std::vector<WalkedFolder> walked_;
  std::map<std::uint64_t, std::vector<WalkFile>> sizes_;
  std::uint64_t scanned_ = 0;
  std::uint64_t start_ms_ = 0;
  std::uint64_t stage_start_ms_ = 0;
};

}  // namespace

const std::vector<std::string_view>& supported_file_types() { return kTypes; }

// No list means every supported type, while an empty list is refused. Names are lowered first, so
// "PDF" and "pdf" become one entry.
base::Result<TypeSet> duplicate_type_filter(const std::optional<std::vector<std::string>>& names) {
  TypeSet set;
  if (!names) {
    for (auto type : kTypes) set.emplace(type);
    return set;
  }
  if (names->empty() || names->size() > kTypes.size()) return failure(kChooseFileType);
  for (const auto& name : *names) {
    std::string lowered = base::ascii_lower(name);
    if (std::find(kTypes.begin(), kTypes.end(), lowered) == kTypes.end()) return failure(kUnsupportedFileType);
    set.insert(std::move(lowered));
  }
  return set;
}

// Roots for scanning all drives, in the order of the mount table. A mount that is not fixed or
// does not pass as a scan root is left out; an error comes back when none remains.
base::Result<std::vector<std::string>> list_fixed_drive_roots(os::Env& env) {
  auto table = os::read_mount_table(env);
  if (!table || table->mounts.empty()) return failure(kCannotEnumerateDrives);
  std::vector<std::string> roots;
  std::unordered_set<std::uint64_t> devices;
  for (const auto& mount : table->mounts) {
    // A device mounted in several places gives at most one root, so its files are not walked
    // twice.
    if (devices.contains(mount.device)) continue;
    if (os::drive_class(env, mount) != os::DriveClass::Fixed) continue;
    devices.insert(mount.device);
    auto root = scan_safety::validate_duplicate_scan_root(env, mount.mount_point);
    if (!root) continue;
    if (std::find(roots.begin(), roots.end(), *root) == roots.end()) roots.push_back(std::move(*root));
  }
  if (roots.empty()) return failure(kNoFixedDrives);
  return roots;
}

base::Result<std::vector<DuplicateGroup>> scan_duplicates(const std::vector<std::string>& roots, bool recursive,
                                                          const TypeSet& types, DuplicateScanState& state,
                                                          const std::vector<std::string>& install_locations) {
  return Scan(roots, recursive, types, state, install_locations).run();
}

namespace {

// Checks the request in full before the walk begins: either all drives or one folder, never both,
// and a valid type list.
base::Result<DuplicateScanResult> scan_steps(DuplicateScanState& state, const DuplicateScanRequest& request) {
  os::Env& env = state.env();
  std::vector<std::string> roots;
  if (request.all_drives && !request.root_path.empty()) return failure(kAllDrivesTakeNoFolder);
  if (request.all_drives) {
    auto drives = list_fixed_drive_roots(env);
    if (!drives) return std::unexpected(drives.error());
    roots = std::move(*drives);
  } else if (!request.root_path.empty()) {
    auto folder = scan_safety::validate_scan_folder(env, request.root_path, false);
    if (!folder) return std::unexpected(folder.error());
    roots.push_back(std::move(*folder));
  } else {
    return failure(kChooseScanFolder);
  }
  auto types = duplicate_type_filter(request.extensions);
  if (!types) return std::unexpected(types.error());
  const auto installs = scan_safety::collect_install_locations(env);
  auto groups = scan_duplicates(roots, request.recursive, *types, state, installs);
  if (!groups) return std::unexpected(groups.error());
  // Copied after the scan has ended, so the result carries the final counters and stage times.
  auto progress = state.progress_copy();
  if (!progress) return std::unexpected(progress.error());
  DuplicateScanResult result;
  result.scan_id = request.scan_id;
  for (const auto& root : roots) {
    // Several roots become one text, as in "/, /data".
    if (!result.root_path.empty()) result.root_path += ", ";
    result.root_path += payload::display_path_string(std::string_view(root));
  }
  result.groups = std::move(*groups);
  result.progress = std::move(*progress);
  return result;
}

}  // namespace

// A scan that fails or throws clears the session's registered files, so none of a broken scan's
// paths stay behind; a successful one keeps them. Exceptions are passed on to the caller.
base::Result<DuplicateScanResult> run_duplicate_scan(DuplicateScanState& state, const DuplicateScanRequest& request) {
  try {
    auto result = scan_steps(state, request);
    if (!result) scan_sessions::clear_scan_file_registry(*state.session);
    return result;
  } catch (...) {
    scan_sessions::clear_scan_file_registry(*state.session);
    throw;
  }
}

}  // namespace native_runtime::duplicate_files

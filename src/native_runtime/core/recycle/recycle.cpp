/*
 * Moves files to the Trash and reports for each path whether it really left its place. A request
 * over a scan scope first passes checks that refuse it as a whole; after that each file is
 * validated, verified against the session, moved and looked for again, and a failure concerns that
 * file alone. The shared mover takes its check and its move as functions and trusts the file
 * system's answer over the move's own report. The retry feeds single failed paths through the same
 * mover.
 */
#include "native_runtime/core/recycle/recycle.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "base/strings.h"
#include "native_runtime/core/scan_safety/scan_paths.h"
#include "os/env.h"
#include "payload/path_rules.h"

namespace native_runtime::core::recycle {
namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::filesystem::path as_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

// The comparison is made by subtraction because a + b could wrap first. With b = 1 and a at the
// maximum, max - b is one less than a, so the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// Zero and negative codes keep their bit pattern: 13 becomes "0x8007000D", 0 becomes "0x00000000"
// and -1 becomes "0xFFFFFFFF".
std::string error_code_text(int code) {
  const std::uint32_t value = code <= 0 ? static_cast<std::uint32_t>(code)
                                        : 0x80070000u + (static_cast<std::uint32_t>(code) & 0xFFFFu);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The returned function holds a reference to `env`, which must outlive it.
TrashMove user_trash_move(os::Env& env) {
  return [&env](const std::string& path, const os::FileStamp& stamp) { return os::move_to_trash(env, path, stamp); };
}

std::vector<base::Status> recycle_paths_with_shell(os::Env& env, std::span<const std::string> paths,
                                                   const RecycleCheck& check, const TrashMove& move) {
  // Results are written by index in two passes, so the vector has its full length from the start
  // and stays in the order of `paths`.
  std::vector<base::Status> results(paths.size(), failure(kNotQueued));
  // A path the move took up, with what the move itself reported.
  struct Queued {
    std::size_t index;
    std::optional<int> move_error;
  };
  std::vector<Queued> queued;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto stamp = check(paths[i]);
    if (!stamp) {
      results[i] = std::unexpected(stamp.error());
      continue;
    }
    auto moved = move(paths[i], *stamp);
    if (!moved && moved.error().failure == os::TrashFailure::NoTrash) {
      results[i] = failure(std::string(kCannotQueue) + error_code_text(moved.error().code));
      continue;
    }
    if (!moved && moved.error().failure == os::TrashFailure::Changed) {
      results[i] = failure(scan_sessions::kFileChanged);
      continue;
    }
    // Any other move error still joins the queue, because the file may have left its place despite
    // the error; the second pass decides.
    queued.push_back({i, moved ? std::nullopt : std::optional<int>(moved.error().code)});
  }
  // What counts is whether the file is gone from where it was.
  for (const auto& item : queued) {
    // A link is looked at itself: followed, a link with a missing target would seem gone while it
    // is still there. Only ENOENT proves absence; another error, such as a denied access, leaves
    // the item failed.
    auto seen = env.file_info(as_path(paths[item.index]), os::Follow::No);
    if (!seen && seen.error().code == ENOENT) {
      results[item.index] = base::ok();
    } else if (item.move_error) {
      results[item.index] = failure(std::string(kApiFailed) + error_code_text(*item.move_error));
    } else {
      results[item.index] = failure(kNotMoved);
    }
  }
  return results;
}

std::vector<base::Status> retry_failed_recycle_items(os::Env& env, std::span<const std::string> paths,
                                                     std::vector<base::Status> outcomes, const RecycleCheck& check,
                                                     const TrashMove& move) {
  // The shorter of the two lists sets the end; outcomes beyond it are returned unchanged.
  for (std::size_t i = 0; i < paths.size() && i < outcomes.size(); ++i) {
    if (outcomes[i]) continue;
    if (!env.file_info(as_path(paths[i]), os::Follow::No)) continue;
    // The mover runs the check again. Asking here first keeps the original failure text when the
    // path no longer passes.
    if (!check(paths[i])) continue;
    auto again = recycle_paths_with_shell(env, paths.subspan(i, 1), check, move);
    if (!again.empty()) outcomes[i] = std::move(again.front());
  }
  return outcomes;
}

base::Result<RecycleMoveResult> recycle_files_in_scope(os::Env& env, std::span<const std::string> paths,
                                                       std::optional<std::string_view> scan_root,
                                                       scan_sessions::ScanSession& session, const TrashMove& move) {
  // Every refusal up to the loop comes before any file is moved, so an error result means that
  // nothing was touched.
  if (paths.size() > kMaxPathsPerRequest) return failure(kTooManyFiles);
  if (!scan_root || base::trim_unicode(*scan_root).empty()) return failure(kScopeRequired);
  // A zero byte would end the path early in system calls that take C strings, and another folder
  // would be meant.
  if (scan_root->find('\0') != std::string_view::npos) return failure(kInvalidScope);
  auto root = os::canonical_path(*scan_root);
  if (!root) return failure(std::string(kScopeAccess) + root.error().text());
  auto root_info = env.file_info(as_path(*root), os::Follow::Yes);
  if (!root_info || root_info->kind != os::FileKind::Directory) return failure(kScopeNotFolder);

  RecycleMoveResult result;
  for (const auto& path : paths) {
    RecycleItemResult item{path, false, std::nullopt};
    // The item is moved away here, so each use must be followed by `continue`.
    const auto fail_item = [&](std::string text) {
      item.error = std::move(text);
      ++result.failed;
      result.items.push_back(std::move(item));
    };
    if (auto target = scan_safety::validate_recycle_target(env, path, *root); !target) {
      fail_item(target.error());
      continue;
    }
    auto verified = scan_sessions::verify_scanned_file(session, path);
    if (!verified) {
      fail_item(verified.error());
      continue;
    }
    // From here on the item shows the verified path; a refusal above reports the path as it was
    // sent.
    item.path = payload::display_path_string(std::string_view(verified->path));
    // The size has to be read before the move, while the file is still there, but it is counted
    // only after success. With 100 bytes freed and a file of 50, the candidate is 150, and a
    // failed move leaves the total at 100. An unreadable size adds nothing.
    std::uint64_t candidate = result.freed_bytes;
    if (auto size = env.file_info(as_path(verified->path), os::Follow::Yes))
      candidate = saturating_add(result.freed_bytes, size->size);
    // The check given to the mover just hands back the stamp from the verification, so the move is
    // held to the very file that was verified.
    const os::FileStamp stamp = verified->stamp;
    const std::string one[] = {verified->path};
    auto outcomes = recycle_paths_with_shell(
        env, one, [&](const std::string&) -> base::Result<os::FileStamp> { return stamp; }, move);
    if (outcomes.empty()) {
      fail_item(std::string(kNoRecycleResult));
      continue;
    }
    if (!outcomes.front()) {
      fail_item(outcomes.front().error());
      continue;
    }
    if (env.file_info(as_path(verified->path), os::Follow::Yes)) {
      fail_item(std::string(kStillExists));
      continue;
    }
    item.ok = true;
    ++result.moved;
    result.freed_bytes = candidate;
    result.items.push_back(std::move(item));
  }
  // Each turn of the loop adds exactly one item, so this equals moved plus failed, and a path sent
  // twice counts twice.
  result.requested = result.items.size();
  return result;
}

}  // namespace native_runtime::core::recycle

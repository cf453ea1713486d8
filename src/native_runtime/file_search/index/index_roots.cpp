/*
 * Turns the folder texts of a configuration into canonical roots, and lets a file be revealed only
 * when it lies in one of the given roots. Both paths split on is_remote_root: local folders are
 * resolved in this process, remote ones by a worker child whose answer comes back through a
 * WorkerSink. The resolved roots are then sorted, rid of duplicates and rid of nested folders, in
 * that order, because each step relies on the one before.
 */
#include "native_runtime/file_search/index/index_roots.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/strings.h"
#include "base/text_checks.h"
#include "native_runtime/file_search/index/root_scan.h"
#include "native_runtime/file_search/worker/worker_client.h"
#include "native_runtime/file_search/worker/worker_path.h"
#include "os/env.h"
#include "os/path_codec.h"
#include "os/reveal.h"

namespace native_runtime::file_search {
namespace {

// Worker requests take a stop flag; with this one they cannot be cancelled, and the timeout passed
// along is what bounds them.
const std::atomic<bool> kNeverCancelled{false};

// Component by component, each compared by its bytes.
bool path_less(const std::string& a, const std::string& b) {
  // Comparing whole components keeps a folder next to what lies below it: "/a", "/a/b", "/a-b".
  // Plain byte order would put "/a-b" before "/a/b", since '-' sorts before '/'.
  const auto left = base::split_nonempty(a, '/');
  const auto right = base::split_nonempty(b, '/');
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

bool same_path(const std::string& a, const std::string& b) {
  // Has to agree with path_less on what is equal, because std::unique drops only neighbours.
  return base::split_nonempty(a, '/') == base::split_nonempty(b, '/');
}

base::Result<std::string> normalize_remote(os::Env& env, std::string_view path) {
  auto command = worker_command(env);
  if (!command) return base::fail(std::move(command.error()));
  std::optional<std::string> normalized;
  WorkerSink sink;
  // Called while the request runs, so capturing the local by reference holds. A run that succeeds
  // without calling it leaves `normalized` empty and ends as "file-search:scope-unavailable".
  sink.normalized = [&](std::string path) -> base::Status {
    normalized = std::move(path);
    return {};
  };
  auto ran = run_worker_request(worker_request::Normalize{os::encode_path_bytes(path)}, std::move(*command),
                                kNormalizeTimeout, kNeverCancelled, sink);
  if (!ran) return base::fail(std::move(ran.error()));
  if (!normalized) return base::fail("file-search:scope-unavailable");
  return std::move(*normalized);
}

base::Result<std::string> normalize_local(std::string_view path) {
  if (!os::path_is_absolute(path) || os::path_has_parent_component(path)) return base::fail("file-search:scope");
  auto canonical = canonical_path(path);
  if (!canonical) return base::fail("file-search:scope-unavailable");
  struct stat info {};
  // A path that does not resolve was reported as unavailable above; one that resolves to something
  // other than a folder is a wrong scope.
  if (::stat(canonical->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return base::fail("file-search:scope");
  return std::move(*canonical);
}

}  // namespace

base::Status resolve_user_path(std::string_view path) {
  if (!os::path_is_absolute(path) || os::path_has_parent_component(path)) return base::fail("file-search:scope");
  if (path.size() > kMaxRootTextBytes) return base::fail("file-search:scope");
  if (base::holds_c0_control(path)) return base::fail("file-search:scope");
  return {};
}

base::Result<std::vector<std::string>> normalize_index_roots(os::Env& env, const os::MountTable& mounts,
                                                             std::span<const std::string> texts,
                                                             const std::atomic<bool>& cancel) {
  if (texts.empty() || texts.size() > kMaxIndexRoots) return base::fail("file-search:scope");
  std::vector<std::string> kept;
  for (const auto& text : texts) {
    // Looked at between texts only: a text already being resolved is finished first.
    if (cancel.load(std::memory_order_relaxed)) return base::fail("file-search:cancelled");
    if (text.size() > kMaxRootTextBytes || base::holds_control_character(text)) return base::fail("file-search:scope");
    // The text checks come before the remote test, so a malformed path starts no worker child. One
    // bad text fails the whole list.
    if (auto checked = resolve_user_path(text); !checked) return base::fail(std::move(checked.error()));
    auto path = is_remote_root(mounts, text) ? normalize_remote(env, text) : normalize_local(text);
    if (!path) return base::fail(std::move(path.error()));
    kept.push_back(std::move(*path));
  }
  std::stable_sort(kept.begin(), kept.end(), path_less);
  // The sort is stable, so of two spellings of one folder, such as "/a" and "/a/", the one given
  // first stays.
  kept.erase(std::unique(kept.begin(), kept.end(), same_path), kept.end());
  return collect_index_roots(kept);
}

std::vector<std::string> collect_index_roots(std::span<const std::string> sorted) {
  std::vector<std::string> roots;
  for (const auto& path : sorted) {
    // Each root is held against all the others: "/a", "/a/b", "/c" leave "/a" and "/c". The
    // same_path test keeps a root from being dropped on its own account.
    const bool below_another = std::any_of(sorted.begin(), sorted.end(), [&](const std::string& other) {
      return !same_path(other, path) && os::path_lies_under(path, other);
    });
    if (!below_another) roots.push_back(path);
  }
  return roots;
}

base::Status reveal_indexed_path(os::Env& env, const os::MountTable& mounts, std::span<const std::string> roots,
                                 std::string_view path) {
  // Decided before any canonical_path call, so a remote path is not resolved in this process. It
  // is matched as text, and the first root that holds it goes to the worker.
  if (is_remote_root(mounts, path)) {
    for (const auto& root : roots)
      if (os::path_lies_under(path, root)) return reveal_via_worker(env, path, root);
    return base::fail("file-search:forbidden");
  }
  const auto parent = os::path_parent(path);
  if (!parent) return base::fail("file-search:unavailable");
  // The parent is resolved, not the path itself: a file that is a link is judged by the folder it
  // stands in, not by its target.
  const auto canonical_parent = canonical_path(*parent);
  if (!canonical_parent) return base::fail("file-search:unavailable");
  for (const auto& root : roots) {
    const auto canonical_root = canonical_path(root);
    // A root that no longer resolves is passed over, so it does not block files under the others.
    if (!canonical_root) continue;
    if (os::path_lies_under(*canonical_parent, *canonical_root)) return os::require_existing_file(env, path);
  }
  return base::fail("file-search:forbidden");
}

base::Status reveal_via_worker(os::Env& env, std::string_view path, std::string_view root) {
  // The worker refuses these too, but its refusal reaches us only as an
  // `error` answer; checked here, the caller gets the reason.
  if (!path_lies_below(path, root)) return base::fail("file-search:forbidden");
  auto command = worker_command(env);
  if (!command) return base::fail(std::move(command.error()));
  WorkerSink sink;
  auto ran = run_worker_request(worker_request::Reveal{os::encode_path_bytes(path), os::encode_path_bytes(root)},
                                std::move(*command), kRevealTimeout, kNeverCancelled, sink);
  if (!ran) return base::fail(std::move(ran.error()));
  return {};
}

}  // namespace native_runtime::file_search

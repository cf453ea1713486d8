/*
 * Walks a folder tree with an explicit stack instead of recursion and hands its files out in
 * batches of rows. Each turn pops a folder, checks it, lists it, stacks its subfolders and
 * collects its files. Unreadable entries and exceeded limits only raise the skipped count, while a
 * failed write ends the walk at once.
 */
#include "native_runtime/file_search/worker/tree_walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "native_runtime/file_search/index/file_metadata.h"
#include "native_runtime/file_search/worker/worker_path.h"
#include "os/env.h"
#include "os/path_codec.h"
#include "payload/path_rules.h"

namespace native_runtime::file_search {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The root / already ends in a slash, so / and a give /a and not //a.
std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

base::Result<std::uint64_t> walk_tree(os::Env& env, std::string_view root, const ScopePolicy& policy,
                                      const FilesWriter& write, const WalkLimits& limits) {
  std::vector<std::string> stack{std::string(root)};
  // Twice the byte length of the paths now on the stack. A push adds to it and a pop takes away,
  // so /srv/a counts 12 while it waits.
  std::uint64_t budget = 2 * root.size();
  std::uint64_t entries = 0;
  std::uint64_t skipped = 0;
  std::vector<Row> batch;
  std::uint64_t estimate = 0;
  std::uint64_t last_send = env.monotonic_millis();

  auto overdue = [&] { return env.monotonic_millis() - last_send > limits.send_interval_millis; };
  auto send = [&]() -> base::Status {
    std::vector<Row> rows;
    rows.swap(batch);
    estimate = 0;
    auto written = write(std::move(rows));
    // Read again after the write, so time spent blocked in it does not make the next batch
    // overdue.
    last_send = env.monotonic_millis();
    return written;
  };

  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    budget -= std::min<std::uint64_t>(budget, 2 * folder.size());
    // What the policy excludes is left out without counting as skipped.
    if (scope_excludes(policy, folder)) continue;
    const auto metadata = read_file_metadata(folder);
    if (!metadata) {
      ++skipped;
      continue;
    }
    const bool is_root = payload::paths_equal(folder, root, payload::PathStyle::Posix);
    if (!should_descend(folder, *metadata, is_root)) {
      ++skipped;
      continue;
    }
    // An overdue send goes out even with no rows, as a sign of life before a listing that may be
    // slow.
    if (overdue()) {
      if (auto written = send(); !written) return base::fail(std::move(written.error()));
    }
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir) {
      ++skipped;
      continue;
    }
    while (true) {
      // readdir returns null both at the end and on an error, and errno alone tells them apart, so
      // it must be zero before the call.
      errno = 0;
      const dirent* item = ::readdir(dir.get());
      if (!item) {
        if (errno != 0) ++skipped;  // the rest of this listing is lost
        break;
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      // One entry above the limit ends the whole walk: the emptied stack stops the outer loop, the
      // lost remainder counts as one skip, and rows already collected still go out below.
      if (++entries > limits.max_entries) {
        stack.clear();
        ++skipped;
        break;
      }
      const std::string path = join_path(folder, name);
      if (scope_excludes(policy, path)) continue;
      // A name the parent's path decoder refuses (a control character, legal
      // on Linux) would end the whole scan there: it is passed over instead.
      if (!validate_worker_path(path)) {
        ++skipped;
        continue;
      }
      const auto child = read_file_metadata(path);
      if (!child) {
        ++skipped;
        continue;
      }
      if (child->directory) {
        if (child->reparse_point && !is_cloud_placeholder_dir(path)) {
          ++skipped;
        } else if (budget + 2 * path.size() > limits.max_pending_path_bytes) {
          ++skipped;
        } else if (stack.size() >= limits.max_stacked_folders) {
          ++skipped;
        } else {
          budget += 2 * path.size();
          stack.push_back(path);
        }
      } else if (auto entry = build_index_entry(path, 0); !entry) {
        ++skipped;
      } else {
        Row row{os::encode_path_bytes(path), entry->size, entry->modified};
        // A rough size for the row in its message: a 50-byte path counts 4 × 50 + 100 = 300.
        estimate += 4 * row.path.size() + 100;
        batch.push_back(std::move(row));
      }
      if (batch.size() >= limits.batch_rows || estimate > limits.batch_estimate_bytes || overdue()) {
        if (auto written = send(); !written) return base::fail(std::move(written.error()));
      }
    }
  }
  if (!batch.empty()) {
    if (auto written = send(); !written) return base::fail(std::move(written.error()));
  }
  return skipped;
}

}  // namespace native_runtime::file_search

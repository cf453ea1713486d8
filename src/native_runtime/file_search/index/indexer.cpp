/*
 * Keeps the file index in step with the disk from one thread, fed by two bounded channels. Watch
 * events pass forward_change_event() into the first; apply_event() removes what was renamed away
 * and gathers other paths in pending_ for apply_batch(). Remote threads report over the second to
 * apply_remote(). A full channel, a watch error or too many pending paths raise rescan_needed_,
 * and full_rescan() makes up for what was lost. IndexState has mutexes for its cache, status and
 * skipped counts, while pending_ and the root lists belong to the indexer thread and need none.
 */
#include "native_runtime/file_search/index/indexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/log.h"
#include "native_runtime/file_search/index/entry_removal.h"
#include "native_runtime/file_search/index/file_metadata.h"
#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/worker/worker_path.h"
#include "os/env.h"
#include "os/path_codec.h"

namespace native_runtime::file_search {
namespace {

constexpr std::string_view kLogTarget = "native_runtime::file_search";

using PathSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

os::MountTable read_mounts(os::Env& env, const IndexerConfig& config) {
  if (config.read_mounts) return config.read_mounts(env);
  auto table = os::read_mount_table(env);
  if (!table) {
    // Without a table every root counts as remote: walked by workers, never watched.
    base::log::error(kLogTarget, "cannot read the mount table: " + table.error().text());
    return {};
  }
  return std::move(*table);
}

bool lies_in_any(std::string_view path, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return os::path_lies_under(path, root); });
}

// The remote-index threads and their channel. Their stop flag is the pool's
// own: set when the service stops the operation and at the pool's shutdown,
// so that a shutdown after a failure is not taken for a stop from outside.
struct RemoteIndexPool {
  std::optional<base::Receiver<RemoteMessage>> receiver;
  std::vector<std::thread> threads;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> remote_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::set<std::string> pending_remote;
  // Paths reported so far in each root's current cycle; when the cycle ends, rows of the root that
  // are missing here are swept or marked stale.
  std::map<std::string, SeenPaths> remote_seen;

  // The flag must be set before the joins: nobody reads the channel any more, so a thread retrying
  // a send on a full one would never end. A second call, such as the destructor's after end(),
  // finds no threads left.
  void shut_down() {
    stop->store(true);
    for (auto& thread : threads)
      if (thread.joinable()) thread.join();
    threads.clear();
    receiver.reset();
  }
  ~RemoteIndexPool() { shut_down(); }
};

class Indexer {
 public:
  Indexer(os::Env& env, const IndexerConfig& config, IndexerRun& run, IndexStorage& storage)
      : env_(env), config_(config), run_(run), state_(*run.state), cancel_(*run.cancel), storage_(storage) {}

  base::Status run() {
    auto [change_sender, change_receiver] = base::bounded_channel<os::WatchItem>(kChangeChannelCapacity);
    changes_.emplace(std::move(change_receiver));
    {
      const std::string db_text = run_.db_path.string();
      const auto parent = run_.db_path.parent_path();
      // A database path without a folder, such as "index.db", stands in with its own text, because
      // path_lies_under() finds nothing under an empty folder.
      ChangeForwarder forwarder{change_sender, parent.empty() ? db_text : parent.string(), run_.policy,
                                rescan_needed_, &state_.changes_seen};
      auto watcher = os::Watcher::create([forwarder = std::move(forwarder)](os::WatchItem item) mutable {
        forward_change_event(forwarder, std::move(item));
      });
      if (!watcher) return base::fail("file-search:watcher");
      watcher_ = std::move(*watcher);
    }
    mounts_ = read_mounts(env_, config_);
    // The watches go up before the first full pass, so a change made while the pass runs waits in
    // the channel instead of falling between scan and watch.
    for (const auto& root : run_.roots) {
      if (is_remote_root(mounts_, root)) {
        remote_roots_.push_back(root);
      } else {
        local_roots_.push_back(root);
        watch_root(root);
      }
    }
    auto [remote_sender, remote_receiver] = base::bounded_channel<RemoteMessage>(kRemoteChannelCapacity);
    pool_.receiver.emplace(std::move(remote_receiver));
    pool_.pending_remote.insert(remote_roots_.begin(), remote_roots_.end());
    state_.pending_remote_roots.store(remote_roots_.size(), std::memory_order_relaxed);
    // With five roots two threads start: thread 0 gets roots 0, 2 and 4, thread 1 gets 1 and 3.
    // One root starts one thread, no roots none.
    const std::size_t thread_count = std::min(remote_roots_.size(), kMaxRemoteIndexThreads);
    for (std::size_t i = 0; i < thread_count; ++i) {
      RemoteIndexJob job{deal_roots(remote_roots_, i, kMaxRemoteIndexThreads), run_.policy, remote_sender, pool_.stop,
                         pool_.remote_generation, config_.remote_timing};
      // std::thread throws std::system_error when it cannot start; end() then joins the threads
      // already running, since destroying a joinable one terminates the process.
      try {
        pool_.threads.emplace_back([&env = env_, job = std::move(job)]() mutable {
          name_this_thread(kRemoteIndexThreadName);
          try {
            run_remote_index(env, std::move(job));
          } catch (const std::exception& error) {
            base::log::error(kLogTarget, std::string(kRemoteIndexThreadName) + " worker failed: " + error.what());
          }
        });
      } catch (const std::system_error&) {
        return end(base::fail("file-search:worker"));
      }
    }

    if (auto passed = full_pass(); !passed) return end(std::move(passed));
    last_full_pass_ = env_.monotonic_millis();
    batch_due_ = last_full_pass_;

    while (!cancel_.load(std::memory_order_relaxed)) {
      for (std::size_t i = 0; i < kRemoteMessagesPerTurn; ++i) {
        auto message = pool_.receiver->try_recv();
        if (!message) break;
        if (auto applied = apply_remote(std::move(*message)); !applied) return end(std::move(applied));
      }
      bool disconnected = false;
      // This wait paces the loop. With nothing to do it sleeps up to change_wait, 150 ms by
      // default, so a remote report or a stop request may go unnoticed that long.
      auto item = changes_->recv_for(config_.change_wait, disconnected);
      if (disconnected) break;
      if (item) {
        if (const auto* error = std::get_if<os::WatchError>(&*item)) {
          base::log::error(kLogTarget, "change watcher: " + error->text);
          rescan_needed_->store(true);
        } else if (auto applied = apply_event(std::get<os::WatchEvent>(*item)); !applied) {
          return end(std::move(applied));
        }
      }
      // At 4097 paths the whole set is dropped rather than trimmed; the full rescan asked for here
      // finds the same changes by scanning the roots.
      if (pending_.size() > kMaxPendingChanges) {
        pending_.clear();
        rescan_needed_->store(true);
      }
      // pending_ is a set, so a file written ten times before the batch is due is indexed once.
      // The spacing counts from the end of the previous batch.
      if (!pending_.empty() && env_.monotonic_millis() >= batch_due_) {
        if (auto applied = apply_batch(); !applied) return end(std::move(applied));
        set_index_phase(state_, kPhaseReady);
        batch_due_ = env_.monotonic_millis() + static_cast<std::uint64_t>(config_.batch_spacing.count());
      }
      if (rescan_due()) {
        if (auto rescanned = full_rescan(); !rescanned) return end(std::move(rescanned));
      }
      if (!item && pending_.empty()) state_.idle_turns.fetch_add(1);
    }
    // Watcher and threads end before the checkpoint, so this early return needs no end(). The
    // phase changes here only once the checkpoint has succeeded.
    watcher_.reset();
    pool_.shut_down();
    if (auto checkpointed = checkpoint_wal(storage_); !checkpointed) return checkpointed;
    set_index_phase(state_, kPhaseStopped);
    return {};
  }

 private:
  // Every return after the pool exists ends the watcher and the threads first.
  base::Status end(base::Status result) {
    watcher_.reset();
    pool_.shut_down();
    return result;
  }

  // Folders below the root that we may not read are left unwatched; the
  // scan counts them as skipped.
  void watch_root(const std::string& root) {
    auto watched = watcher_->watch_recursive(root);
    if (!watched) {
      base::log::info(kLogTarget, "cannot watch " + os::path_display_text(root) + ": " + watched.error().text());
      list_unavailable(state_, root);
    } else if (*watched > 0) {
      base::log::info(kLogTarget, std::to_string(*watched) + " unreadable folders below " +
                                      os::path_display_text(root) + " are not watched");
    }
  }

  base::Status full_pass() {
    ScanContext context{env_, mounts_};
    return run_full_pass(context, local_roots_, storage_, state_, cancel_, run_.accelerated,
                         config_.accelerated_road);
  }

  // The age is in whole seconds, rounded down: at 1999 ms it is 1 and a request still waits, at
  // 2000 ms it is 2 and the default limit is met. Without a request it must reach 300 s, or 1800 s
  // when the policy has a spec.
  bool rescan_due() const {
    const std::uint64_t seconds = (env_.monotonic_millis() - last_full_pass_) / 1000;
    const bool asked = rescan_needed_->load() || state_.rescan_requested.load(std::memory_order_relaxed);
    if (asked && seconds >= static_cast<std::uint64_t>(config_.requested_rescan_after.count())) return true;
    const auto interval = run_.policy.spec ? config_.rescan_interval_with_spec : config_.rescan_interval;
    return seconds >= static_cast<std::uint64_t>(interval.count());
  }

  base::Status full_rescan() {
    // Both requests are cleared before the scan, not after it, so one raised while the pass runs
    // stays set and leads to another rescan.
    rescan_needed_->store(false);
    state_.rescan_requested.store(false, std::memory_order_relaxed);
    pool_.remote_generation->fetch_add(1);
    // Done before watch_root(), which lists a root again if its watch fails once more.
    for (const auto& root : local_roots_) unlist_unavailable(state_, root);
    mounts_ = read_mounts(env_, config_);
    for (const auto& root : local_roots_) {
      if (is_remote_root(mounts_, root)) continue;
      base::ignore_result(watcher_->unwatch(root), "a root that was not watched has nothing to take off");
      watch_root(root);
    }
    if (auto passed = full_pass(); !passed) return passed;
    last_full_pass_ = env_.monotonic_millis();
    return {};
  }

  bool passed_over(std::string_view path) const {
    return os::path_lies_under(path, storage_.folder()) || scope_excludes(run_.policy, path);
  }

  // A rename carries the old path first: for /r/a to /r/b, entries under /r/a go at once and /r/b
  // waits in pending_. A Rename with a single path is queued like any other change, and
  // apply_change() finds out whether that path still exists.
  base::Status apply_event(const os::WatchEvent& event) {
    if (event.rescan) rescan_needed_->store(true);
    std::size_t first = 0;
    const bool renamed = event.change == os::WatchChange::RenameFrom ||
                         (event.change == os::WatchChange::Rename && event.paths.size() >= 2);
    if (renamed && !event.paths.empty()) {
      first = 1;
      if (lies_in_any(event.paths[0], local_roots_)) {
        if (auto removed = remove_entries_under(event.paths[0], storage_, state_); !removed) return removed;
      }
    }
    for (std::size_t i = first; i < event.paths.size(); ++i) {
      const auto& path = event.paths[i];
      if (passed_over(path)) continue;
      if (lies_in_any(path, local_roots_)) pending_.insert(path);
    }
    return {};
  }

  std::uint64_t skipped_now() const {
    std::lock_guard lock(state_.status_mutex);
    return state_.status.skipped;
  }

  base::Status apply_batch() {
    PathSet batch = std::move(pending_);
    pending_.clear();
    for (const auto& path : batch) {
      if (cancel_.load(std::memory_order_relaxed)) return {};
      const std::uint64_t before = skipped_now();
      auto target = change_target(path);
      if (!target) return base::fail(std::move(target.error()));
      if (target->empty()) continue;
      if (auto applied = apply_change(*target); !applied) return applied;
      const std::uint64_t after = skipped_now();
      // New skips are booked to the root too, because apply_remote() recomputes the total from
      // skipped_by_root and would lose them: a rise from 3 to 5 adds 2. Only the first root that
      // holds the target is charged, so nested roots do not count twice.
      if (after > before) {
        for (const auto& root : local_roots_) {
          if (!os::path_lies_under(*target, root)) continue;
          std::lock_guard lock(state_.skipped_mutex);
          state_.skipped_by_root[root] += after - before;
          break;
        }
      }
    }
    return {};
  }

  // The path a change stands for: the path itself, or its canonical form when
  // it was reached through a link (whose entries are removed); empty when
  // nothing more is to be done.
  base::Result<std::string> change_target(const std::string& path) {
    auto metadata = read_file_metadata(path);
    // A path that cannot be read, or is itself a reparse point, goes back unchanged, so that
    // apply_change() judges the path itself and not what it leads to.
    if (!metadata || metadata->reparse_point) return path;
    auto canonical = canonical_path(path);
    if (!canonical) return path;
    // Equal keys mean that no link lay on the way. If /r/link leads to /r/real, then /r/link/f
    // differs: its entries are removed, and /r/real/f is returned as the target when a local root
    // holds it.
    if (path_compare_key(*canonical) == path_compare_key(path)) return std::move(*canonical);
    if (auto removed = remove_entries_under(path, storage_, state_); !removed) return base::fail(removed.error());
    if (lies_in_any(*canonical, local_roots_)) return std::move(*canonical);
    return std::string();
  }

  base::Status apply_change(const std::string& target) {
    struct stat info {};
    // lstat() looks at a link itself, so a dangling link does not count as deleted. ENOTDIR means
    // that a parent is no longer a folder, so the path is gone too. Other errors do not prove
    // that, so the rows stay.
    if (::lstat(target.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return remove_entries_under(target, storage_, state_);
      add_skipped(state_, 1);
      return {};
    }
    auto metadata = read_file_metadata(target);
    if (!metadata) {
      add_skipped(state_, 1);
      return {};
    }
    if (metadata->directory) {
      if (metadata->reparse_point && !is_cloud_placeholder_dir(target)) return {};
      SeenPaths seen;
      bool partial = false;
      ScanContext context{env_, mounts_};
      if (auto scanned = scan_root(context, target, storage_, state_, cancel_, seen, partial); !scanned) return scanned;
      // An incomplete scan leaves paths that still exist out of seen, and deleting by it would
      // drop their rows.
      if (partial || cancel_.load(std::memory_order_relaxed)) return {};
      std::vector<SharedPath> unseen;
      {
        std::shared_lock lock(state_.cache_mutex);
        for (const auto& entry : state_.cache.entries())
          if (is_unseen_under(target, seen, entry)) unseen.push_back(entry.path);
      }
      return delete_entries_by_path(unseen, storage_, state_);
    }
    auto entry = build_index_entry(target, 0);
    if (!entry) return {};
    std::vector<IndexEntry> one;
    one.push_back(std::move(*entry));
    return index_transaction(one, storage_, state_, 0);
  }

  base::Status apply_remote(RemoteMessage message) {
    base::Status result;
    if (auto* started = std::get_if<remote_message::RootStarted>(&message)) {
      pool_.pending_remote.insert(started->root);
      pool_.remote_seen[started->root] = SeenPaths{};
    } else if (auto* rows = std::get_if<remote_message::RootRows>(&message)) {
      std::vector<IndexEntry> kept;
      auto& seen = pool_.remote_seen[rows->root];
      for (auto& entry : rows->entries) {
        // Only kept paths enter seen, so an older row that the policy now excludes counts as
        // unseen when the cycle ends.
        if (!os::path_lies_under(*entry.path, rows->root) || passed_over(*entry.path)) continue;
        seen.insert(*entry.path);
        kept.push_back(std::move(entry));
      }
      result = index_transaction(kept, storage_, state_, 0);
    } else {
      auto& finished = std::get<remote_message::RootFinished>(message);
      SeenPaths seen;
      if (auto found = pool_.remote_seen.find(finished.root); found != pool_.remote_seen.end()) {
        seen = std::move(found->second);
        pool_.remote_seen.erase(found);
      }
      // Rows may be swept only after a scan that skipped nothing. With an outcome of 3, unseen
      // files may lie in the skipped parts, so their rows are marked stale instead, as after an
      // error.
      const bool complete = finished.outcome && *finished.outcome == 0;
      if (complete) {
        if (!cancel_.load(std::memory_order_relaxed)) result = sweep_unseen_rows(finished.root, seen, storage_, state_);
      } else {
        mark_unseen_rows_stale(finished.root, seen, storage_, state_);
      }
      if (result) {
        {
          std::lock_guard lock(state_.skipped_mutex);
          // An error brings no count, so it is booked as one skip.
          state_.skipped_by_root[finished.root] = finished.outcome ? *finished.outcome : 1;
        }
        unlist_exact(finished.root);
        if (!finished.outcome) list_unavailable(state_, finished.root);
        pool_.pending_remote.erase(finished.root);
      }
    }
    if (!result) return result;
    state_.pending_remote_roots.store(pool_.pending_remote.size(), std::memory_order_relaxed);
    {
      // Both mutexes are held together here, skipped_mutex first; code that needs both must keep
      // this order or risk a deadlock.
      std::lock_guard skipped(state_.skipped_mutex);
      std::uint64_t total = 0;
      for (const auto& [root, count] : state_.skipped_by_root) total += count;
      std::lock_guard status(state_.status_mutex);
      state_.status.skipped = total;
    }
    set_index_phase(state_, kPhaseReady);
    return {};
  }

  void unlist_exact(std::string_view root) {
    const std::string text = os::path_display_text(root);
    std::lock_guard lock(state_.status_mutex);
    std::erase(state_.status.unavailable, text);
  }

  os::Env& env_;
  const IndexerConfig& config_;
  IndexerRun& run_;
  IndexState& state_;
  const std::atomic<bool>& cancel_;
  IndexStorage& storage_;
  os::MountTable mounts_;
  std::vector<std::string> local_roots_;
  std::vector<std::string> remote_roots_;
  std::shared_ptr<std::atomic<bool>> rescan_needed_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<base::Receiver<os::WatchItem>> changes_;
  std::unique_ptr<os::Watcher> watcher_;
  RemoteIndexPool pool_;
  PathSet pending_;
  std::uint64_t batch_due_ = 0;
  std::uint64_t last_full_pass_ = 0;
};

}  // namespace

namespace {

void forward_item(ChangeForwarder& forwarder, os::WatchItem& item) {
  if (const auto* event = std::get_if<os::WatchEvent>(&item)) {
    if (!event->rescan && !event->paths.empty()) {
      // An event is dropped only when none of its paths matters, so a rename from an excluded
      // folder into a root goes through whole. Events without paths skip this test, since all_of()
      // is true for an empty list.
      const bool all_passed_over = std::all_of(event->paths.begin(), event->paths.end(), [&](const std::string& path) {
        return os::path_lies_under(path, forwarder.db_folder) || scope_excludes(forwarder.policy, path);
      });
      if (all_passed_over) return;
    }
    if (event->access) return;
  }
  auto sent = forwarder.channel.try_send(std::move(item));
  if (sent.status != base::SendStatus::Accepted) forwarder.rescan_needed->store(true);
}

}  // namespace

// Items that were dropped or could not be sent count too, and the count rises last, once the item
// has been dealt with.
void forward_change_event(ChangeForwarder& forwarder, os::WatchItem item) {
  forward_item(forwarder, item);
  if (forwarder.seen) forwarder.seen->fetch_add(1);
}

base::Status run_indexer(os::Env& env, const IndexerConfig& config, IndexerRun& run) {
  IndexConfig index_config = config.index;
  auto storage = open_index_storage(env, run.db_path, run.policy, index_config);
  if (!storage) return base::fail(std::move(storage.error()));
  if (config.storage_opened) config.storage_opened(*storage);
  EntryCache fresh;
  // The entries are read into a local cache, so no lock is held meanwhile and a failed load leaves
  // the shared cache untouched.
  if (auto loaded = load_entry_cache(*storage, run.roots, *run.cancel, fresh); !loaded)
    return base::fail(std::move(loaded.error()));
  if (run.cancel->load()) return base::fail("file-search:cancelled");
  {
    std::unique_lock lock(run.state->cache_mutex);
    // With the shared cache at generation 7 and the loaded one at 2, published is raised until it
    // reaches 8; one that is already at 9 stays there.
    EntryCache published(std::move(fresh));
    // The new cache continues the shared one's generations.
    const std::uint64_t generation = run.state->cache.generation() + 1;
    while (published.generation() < generation) published.raise_generation();
    run.state->cache = std::move(published);
  }
  set_index_phase(*run.state, kPhaseIndexing);
  Indexer indexer(env, config, run, *storage);
  return indexer.run();
}

// After a good run the phase is already set. After a failed one the error text is stored even when
// the phase becomes "stopped".
void indexer_thread_main(os::Env& env, const IndexerConfig& config, IndexerRun run) {
  auto result = run_indexer(env, config, run);
  if (result) return;
  base::log::error(kLogTarget, std::string(kIndexThreadName) + " ended: " + result.error());
  std::lock_guard lock(run.state->status_mutex);
  run.state->status.phase = run.cancel->load() ? kPhaseStopped : kPhaseError;
  run.state->status.error = result.error();
}

IndexerThreadMain make_indexer_thread_main(os::Env& env, IndexerConfig config) {
  // Copies of the returned function share this one config and keep it alive; env is held by
  // reference and must outlive them.
  auto shared = std::make_shared<const IndexerConfig>(std::move(config));
  return [&env, shared](IndexerRun run) { indexer_thread_main(env, *shared, std::move(run)); };
}

}  // namespace native_runtime::file_search

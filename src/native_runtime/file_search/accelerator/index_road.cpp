/*
 * Sorts the index's roots into groups by mount point and brings each group up to date over one
 * shared link to the accelerator, returning the roots that succeeded. A group first replays the
 * change journal from its stored checkpoint, and falls back to a full scan if there is no
 * checkpoint or the journal cannot be continued. The new checkpoint is written last, after the
 * rows, so a failed run leaves the old one in place and the same changes can be asked for again. A
 * failing group is noted in the status and does not stop the groups after it.
 */
#include "native_runtime/file_search/accelerator/index_road.h"


#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include <nlohmann/json.hpp>

#include "native_runtime/file_search/accelerator/client.h"
#include "native_runtime/file_search/accelerator/client_volume.h"
#include "native_runtime/file_search/accelerator/install.h"
#include "native_runtime/file_search/index/checkpoint.h"
#include "native_runtime/file_search/index/entry_removal.h"
#include "native_runtime/file_search/index/index_database.h"
#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/index/root_scan.h"
#include "native_runtime/file_search/index/scope_policy.h"
#include "os/digest.h"
#include "os/env.h"
#include "os/path_codec.h"

namespace native_runtime::file_search::accelerator {

namespace {

constexpr std::string_view kCancelled = "file-search:cancelled";
constexpr std::string_view kVolume = "file-search:volume";

class PipeLink final : public AcceleratorLink {
 public:
  explicit PipeLink(AcceleratorPipe pipe) : pipe_(std::move(pipe)), stream_(pipe_) {}
  base::Status send(const AcceleratorRequest& request) override { return send_accelerator_request(stream_, request); }
  base::Result<AcceleratorResponse> read() override { return read_accelerator_response(stream_); }

 private:
  // Must stay declared before stream_, which is constructed from it: members are initialised in
  // declaration order.
  AcceleratorPipe pipe_;
  AcceleratorPipeStream stream_;
};

struct Group {
  ClientVolume volume;
  std::vector<std::string> roots;
};

// The journal cannot be continued from the checkpoint. This is a normal outcome that leads to a
// full scan, unlike an error, which ends the group's run.
struct FullScanDemand {};
using CatchUp = std::variant<Checkpoint, FullScanDemand>;

// An error code the service may send: an area code of 12 to 79 bytes.
std::string answered_error(const response::Error& error) {
  // The prefix alone is 12 bytes, so the shortest code accepted is the bare prefix. Text of any
  // other form is replaced by kProtocol and does not reach the status.
  if (error.code.size() >= 12 && error.code.size() <= 79 && error.code.starts_with("file-search:")) return error.code;
  return std::string(kProtocol);
}

// One run for one group. It holds references only, so everything passed in must outlive it, and it
// is used once, because batch_ and seen_ gather the results of a single scan.
class GroupRun {
 public:
  GroupRun(os::Env& env, const os::MountTable& table, AcceleratorLink& link, const Group& group,
           IndexStorage& storage, IndexState& state, const std::atomic<bool>& cancel)
      : env_(env), table_(table), link_(link), group_(group), storage_(storage), state_(state), cancel_(cancel) {}

  base::Status run() {
    auto policy = policy_excluding_nested_roots(storage_.policy(), group_.roots);
    if (!policy) return base::fail(std::move(policy.error()));
    // Set before anything else, because the checkpoint key, both requests and wanted() depend on
    // policy_.
    policy_ = std::move(*policy);
    auto key = checkpoint_key(group_.volume.mount_point, policy_, group_.roots);
    if (!key) return base::fail(std::move(key.error()));
    auto stored = read_checkpoint(storage_, *key);
    if (!stored) return base::fail(std::move(stored.error()));
    if (*stored) {
      auto caught = accelerated_journal_catch_up(**stored);
      if (!caught) return base::fail(std::move(caught.error()));
      // A FullScanDemand fails this test and falls through to the full scan below.
      if (const auto* next = std::get_if<Checkpoint>(&*caught)) {
        // The journal names changed entries only, so the untouched rows are marked here before the
        // checkpoint declares the group current.
        clear_stale_under_roots();
        return write_checkpoint(storage_, *key, *next);
      }
    }
    auto scanned = accelerated_initial_scan();
    if (!scanned) return base::fail(std::move(scanned.error()));
    // Writes the last entries, which did not fill a batch.
    if (auto written = write_batch(); !written) return written;
    if (cancel_.load()) return base::fail(std::string(kCancelled));
    // Only reached once the scan has ended with Done and its rows are written. With an incomplete
    // seen_, rows of files that still exist would count as unseen.
    if (auto swept = sweep_unseen_rows_under(group_.roots, seen_, storage_, state_); !swept) return swept;
    return write_checkpoint(storage_, *key, *scanned);
  }

 private:
  std::vector<std::string> root_texts() const {
    std::vector<std::string> texts;
    for (const auto& root : group_.roots) texts.push_back(encode_path_text(root));
    return texts;
  }

  // The skip rules of both requests: the index's own folder, the policy's
  // exclusions, and paths under none of the group's roots of the same key.
  bool wanted(const IndexEntry& entry) const {
    // Each entry is tested on this side too, although the requests carry the roots and the policy:
    // an answered item acts on the index only if it passes here.
    const std::string_view path = *entry.path;
    if (os::path_lies_under(path, storage_.folder()) || scope_excludes(policy_, path)) return false;
    // A group root counts only if it gives the same path_is_within_roots result as the path. Lying
    // below the root is not enough when policy roots are nested.
    const auto& policy_roots = storage_.policy().roots;
    const auto key = path_is_within_roots(policy_roots, path);
    return std::any_of(group_.roots.begin(), group_.roots.end(), [&](const std::string& root) {
      return os::path_lies_under(path, root) && path_is_within_roots(policy_roots, root) == key;
    });
  }

  // Whole seconds, rounded down: 5,999,999,999 ns becomes 5.
  std::int64_t stamp() const { return static_cast<std::int64_t>(env_.unix_time_nanos() / 1'000'000'000ULL); }

  base::Status write_batch() {
    if (batch_.empty()) return base::ok();
    return index_transaction(batch_, storage_, state_, stamp());
  }

  // Sends one scan request and reads answers until Done, whose values become the new checkpoint.
  // Entries go to the index in batches along the way, so a failure can leave rows already written,
  // but then no checkpoint is stored. A Rescan answer makes no sense here and ends in the protocol
  // error.
  base::Result<Checkpoint> accelerated_initial_scan() {
    const request::Scan scan{encode_path_text(group_.volume.mount_point), root_texts(), policy_spec(policy_)};
    if (auto sent = link_.send(scan); !sent) return base::fail(std::move(sent.error()));
    batch_.reserve(kRoadBatchEntries);
    for (;;) {
      auto answer = link_.read();
      if (!answer) return base::fail(std::move(answer.error()));
      if (const auto* files = std::get_if<response::Files>(&*answer)) {
        if (files->items.size() > kMaxFilesItems) return base::fail(std::string(kProtocol));
        for (const auto& item : files->items) {
          // A full scan carries existing files only.
          if (item.deleted || item.directory) return base::fail(std::string(kProtocol));
          auto entry = entry_from_metadata(item, group_.volume.mount_point);
          if (!entry) return base::fail(std::move(entry.error()));
          // Checked for each item, so a cancel takes effect in the middle of an answer too.
          if (cancel_.load()) return base::fail(std::string(kCancelled));
          if (!wanted(*entry)) continue;
          // Must precede the move below, after which the entry's path can no longer be relied on.
          seen_.insert(*entry->path);
          batch_.push_back(std::move(*entry));
          // An answer holds at most 512 items and a batch 1024 entries, so filling an empty batch
          // takes at least two answers.
          if (batch_.size() < kRoadBatchEntries) continue;
          if (auto written = write_batch(); !written) return base::fail(std::move(written.error()));
          set_index_phase(state_, kPhaseIndexing);
        }
      } else if (std::holds_alternative<response::Progress>(*answer)) {
        continue;
      } else if (const auto* done = std::get_if<response::Done>(&*answer)) {
        return Checkpoint{done->serial, done->journal_id, done->next_usn};
      } else if (const auto* error = std::get_if<response::Error>(&*answer)) {
        return base::fail(answered_error(*error));
      } else {
        return base::fail(std::string(kProtocol));
      }
    }
  }

  // Applies one journal change at once, in the order received, so that a file created and then
  // deleted ends up absent. Nothing is batched, and items applied before a failure stay applied.
  base::Status apply_journal_item(const Metadata& item) {
    auto entry = entry_from_metadata(item, group_.volume.mount_point);
    if (!entry) return base::fail(std::move(entry.error()));
    if (cancel_.load()) return base::fail(std::string(kCancelled));
    if (!wanted(*entry)) return base::ok();
    const std::string path(*entry->path);
    // Tested before the directory case, so a deleted folder is removed and not scanned.
    if (item.deleted) return remove_entries_under(path, storage_, state_);
    if (item.directory) {
      // A changed folder is read again from disk. It gets its own seen set, because the sweep
      // below covers this folder alone and not the group's roots.
      SeenPaths seen;
      bool partial = false;
      const ScanContext context{env_, table_};
      if (auto scanned = scan_root(context, path, storage_, state_, cancel_, seen, partial); !scanned) return scanned;
      // Returns before the sweep, since paths missing from an incomplete scan may still exist.
      if (partial) return base::fail("file-search:scope-unavailable");
      if (cancel_.load()) return base::ok();
      const std::string folder[] = {path};
      return sweep_unseen_rows_under(folder, seen, storage_, state_);
    }
    std::vector<IndexEntry> one;
    one.push_back(std::move(*entry));
    return index_transaction(one, storage_, state_, stamp());
  }

  // Asks for the changes since the checkpoint and applies them as they arrive. The result is the
  // next checkpoint or a demand for a full scan; an error means neither could be reached.
  base::Result<CatchUp> accelerated_journal_catch_up(const Checkpoint& checkpoint) {
    auto volume = client_volume_of(env_, table_, group_.volume.mount_point);
    if (!volume) return base::fail(std::string(kVolume));
    // A different serial means another volume is now mounted at this point, where the stored
    // journal position has no meaning. A checkpoint without a journal id or position cannot be
    // continued either.
    if (volume->serial != checkpoint.serial || !checkpoint.journal_id || !checkpoint.next_usn) return FullScanDemand{};
    const request::Journal journal{encode_path_text(group_.volume.mount_point), *checkpoint.journal_id,
                                   *checkpoint.next_usn, root_texts(), policy_spec(policy_)};
    if (auto sent = link_.send(journal); !sent) return base::fail(std::move(sent.error()));
    for (;;) {
      auto answer = link_.read();
      if (!answer) return base::fail(std::move(answer.error()));
      if (const auto* files = std::get_if<response::Files>(&*answer)) {
        if (files->items.size() > kMaxFilesItems) return base::fail(std::string(kProtocol));
        for (const auto& item : files->items)
          if (auto applied = apply_journal_item(item); !applied) return base::fail(std::move(applied.error()));
      } else if (std::holds_alternative<response::Progress>(*answer)) {
        continue;
      } else if (const auto* done = std::get_if<response::Done>(&*answer)) {
        return Checkpoint{done->serial, done->journal_id, done->next_usn};
      } else if (std::holds_alternative<response::Rescan>(*answer)) {
        // Changes applied before this answer stay in the index; the full scan that follows covers
        // the same roots again.
        return FullScanDemand{};
      } else if (const auto* error = std::get_if<response::Error>(&*answer)) {
        return base::fail(answered_error(*error));
      } else {
        return base::fail(std::string(kProtocol));
      }
    }
  }

  // After a catch-up every entry under the roots counts as seen live.
  void clear_stale_under_roots() {
    const auto& policy_roots = storage_.policy().roots;
    // Held exclusively for the whole walk, because flags are changed and the row indexes must stay
    // valid.
    std::unique_lock lock(state_.cache_mutex);
    bool changed = false;
    std::string path;
    for (std::size_t i = 0; i < state_.cache.size(); ++i) {
      // Tested before the path is built, so rows already marked cost little.
      if (state_.cache.scanned(i)) continue;
      state_.cache.path_into(i, path);
      const auto key = path_is_within_roots(policy_roots, path);
      const bool under = std::any_of(group_.roots.begin(), group_.roots.end(), [&](const std::string& root) {
        return os::path_lies_under(path, root) && path_is_within_roots(policy_roots, root) == key;
      });
      if (!under) continue;
      state_.cache.set_scanned(i, true);
      changed = true;
    }
    // Raised once for the whole pass, and not at all if no flag changed.
    if (changed) state_.cache.raise_generation();
  }

  os::Env& env_;
  const os::MountTable& table_;
  AcceleratorLink& link_;
  const Group& group_;
  IndexStorage& storage_;
  IndexState& state_;
  const std::atomic<bool>& cancel_;
  ScopePolicy policy_;
  std::vector<IndexEntry> batch_;
  SeenPaths seen_;
};

// Holds one error only: if several groups fail, the last one is what the status shows.
void record_failure(IndexState& state, std::string text) {
  std::lock_guard lock(state.status_mutex);
  state.status.accelerated = false;
  state.status.acceleration_error = std::move(text);
}

// Returns the roots that are up to date. A root missing from the result was skipped, failed or not
// reached because of a cancel, and is still to be indexed by other means.
std::vector<std::string> run_accelerated_indexing(const AcceleratedRoadSetup& setup, std::span<const std::string> roots,
                                                  IndexStorage& storage, IndexState& state,
                                                  const std::atomic<bool>& cancel) {
  os::MountTable table;
  if (setup.mounts) {
    table = setup.mounts();
  } else if (auto read = os::read_mount_table(setup.env)) {
    table = std::move(*read);
  }
  // Ascending byte order of the mount points.
  std::map<std::string, Group> groups;
  for (const auto& root : roots) {
    // Remote roots, and roots for which no volume is found, are passed over without an error in
    // the status.
    if (os::path_is_remote(table, root)) continue;
    auto volume = client_volume_of(setup.env, table, root);
    if (!volume) continue;
    // Roots that resolve to the same mount point share a group: two roots on /mnt/a lead to one
    // journal or scan request naming both.
    auto& group = groups[volume->mount_point];
    group.volume = *volume;
    group.roots.push_back(root);
  }
  // With no group there is no connection attempt, so the service is not bothered and the status
  // stays as it was.
  if (groups.empty() || !setup.connect) return {};
  auto link = setup.connect(cancel);
  if (!link) {
    record_failure(state, std::move(link.error()));
    return {};
  }
  std::vector<std::string> done;
  for (const auto& [point, group] : groups) {
    if (cancel.load()) break;
    GroupRun run(setup.env, table, **link, group, storage, state, cancel);
    if (auto ran = run.run(); ran) {
      done.insert(done.end(), group.roots.begin(), group.roots.end());
      continue;
    } else {
      // A failure that coincides with a cancel is not recorded as an acceleration error.
      if (cancel.load()) break;
      record_failure(state, std::move(ran.error()));
    }
  }
  return done;
}

}  // namespace

std::unique_ptr<AcceleratorLink> pipe_link(AcceleratorPipe pipe) { return std::make_unique<PipeLink>(std::move(pipe)); }

AcceleratorConnector service_connector(os::Env& env, AcceleratorServiceLayer& service, ClientOptions options) {
  // `env` and `service` are captured by reference and must outlive the connector; the options are
  // copied.
  return [&env, &service, options](const std::atomic<bool>& cancel) -> base::Result<std::unique_ptr<AcceleratorLink>> {
    // The flag outlives the connection attempt; nothing is owned here.
    std::shared_ptr<const std::atomic<bool>> flag(std::shared_ptr<void>(), &cancel);
    auto pipe = connect_accelerator(env, service, std::move(flag), options);
    if (!pipe) return base::fail(std::move(pipe.error()));
    return pipe_link(std::move(*pipe));
  };
}

AcceleratorConnector installed_service_connector(os::Env& env, InstallSettings settings, ClientOptions options) {
  // The layer lives as long as the connector that refers to it.
  auto layer = std::make_shared<InstalledServiceLayer>(std::move(settings));
  auto connect = service_connector(env, *layer, std::move(options));
  // Capturing the layer here keeps it alive, as the inner connector holds only a reference to it.
  // Copies of the connector share one layer.
  return [layer, connect = std::move(connect)](const std::atomic<bool>& cancel) { return connect(cancel); };
}

base::Result<std::string> checkpoint_key(std::string_view mount_point, const ScopePolicy& policy,
                                         std::span<const std::string> roots) {
  std::string array;
  try {
    // dump() throws on text that is not valid UTF-8, hence the handler. The roots are taken in the
    // order given, so the same roots in another order make another key and the stored checkpoint
    // is not found.
    array = nlohmann::json(std::vector<std::string>(roots.begin(), roots.end())).dump();
  } catch (const nlohmann::json::exception&) {
    return base::fail("file-search:scope");
  }
  return "ntfs:" + std::string(mount_point) + ":" + policy_fingerprint(policy) + ":" +
         os::sha256_hex(array).value_or(std::string());
}

AcceleratedRoad make_accelerated_road(AcceleratedRoadSetup setup) {
  // The setup moves into the closure, but its `env` is still a reference and must outlive the
  // returned road.
  return [setup = std::move(setup)](std::span<const std::string> roots, IndexStorage& storage, IndexState& state,
                                    const std::atomic<bool>& cancel) {
    return run_accelerated_indexing(setup, roots, storage, state, cancel);
  };
}

}  // namespace native_runtime::file_search::accelerator

#pragma once
// The search service: the one long-lived object of the file search, holding
// the saved settings, what the search windows show, the index handle, the
// tokens of running work and the two result slots (slot 0 the main window,
// slot 1 the search windows). Plain locks guard short copy-or-replace steps
// only; the one-permit asynchronous locks may be held across waits.
//
// Lock order: `inner` before `storage`, `storage` before the handle's own
// lock, `slots` before the cache's read lock; `thumbnail_tokens`,
// `cancel_token` and `automatic_snapshot` are never held with another.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "native_runtime/file_search/index/entry_cache.h"
#include "native_runtime/file_search/index/full_pass.h"
#include "native_runtime/file_search/query/lane_lock.h"
#include "native_runtime/file_search/query/query_records.h"
#include "native_runtime/file_search/windows/search_layout.h"
#include "native_runtime/file_search/settings.h"
#include "native_runtime/file_search/worker/thumbnail_limiter.h"
#include "payload/json.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::file_search {

class IndexHandle;
class SearchWindowHost;
class SearchDisplay;
class ForegroundQuery;

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kBarLabel = "file-search-bar";
inline constexpr std::string_view kResultsLabel = "file-search-results";
inline constexpr std::string_view kMenuLabel = "file-search-menu";
inline constexpr std::string_view kWindowGroup = "file-search";
inline constexpr std::size_t kMaxSlotRows = 10000;

// A shared "cancelled" flag: set once by its owner, polled by the jobs that
// hold it; a new job gets a new token.
using CancelToken = std::shared_ptr<std::atomic<bool>>;
CancelToken make_cancel_token();

// What the service needs of the application around it.
class FileSearchHost {
 public:
  virtual ~FileSearchHost() = default;
  virtual os::Env& env() = 0;
  virtual base::Runtime& runtime() = 0;
  // Roaming application data joined with the application's identifier.
  virtual base::Result<std::filesystem::path> app_data_dir() = 0;
  // Delivery failures are dropped.
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  // Runs `task` on the main thread (at once when called there) and waits;
  // false when it could not be queued or the loop dropped it unrun.
  virtual bool run_on_main_thread(std::function<void()> task) {
    (void)task;
    return false;
  }
  // How the index reaches the accelerator (empty: no root is accelerated).
  virtual AcceleratedRoad accelerated_road() { return {}; }
  // The search windows; main thread only. Null when the host has none.
  virtual SearchWindowHost* search_windows() { return nullptr; }
  virtual SearchDisplay* search_display() { return nullptr; }
  virtual ForegroundQuery* foreground() { return nullptr; }
  // Whether the pointer's first button is held now.
  virtual bool primary_button_down() { return false; }
};

// The result set one window family shows.
struct ResultSlot {
  std::string key;  // 32 lower-case hex digits; empty in an empty slot
  Query query;
  std::string fingerprint;
  std::unordered_map<std::uint64_t, SharedPath> rows;  // every row handed out under the key
  std::uint64_t generation = 0;
};

// Everything the pages see, under `inner`.
struct FileSearchInner {
  std::optional<std::uint64_t> menu_token;
  FileSearchSettings settings;
  std::optional<SearchLayout> layout;
  payload::Json context;
  payload::Json query;
  std::set<std::string> ready_windows;
  std::optional<Rect> bar_rect;
  bool hidden = false;
  bool suspended = false;
  bool expanded = false;
};

// A volume or root as automatic indexing last saw it.
struct AutomaticRoot {
  std::string path;
  std::uint8_t kind = 0;
  std::string identity;
  std::array<std::uint8_t, 3> marks{};
};

struct FileSearchState;

// Work that later parts of the service plug in; an empty entry does nothing
// (or, for the routed actions, answers that the command is not built yet).
struct FileSearchPorts {
  std::function<void(FileSearchState&)> start_initial_index;
  std::function<void(FileSearchState&)> watch_search_display;
  // Lays the windows out: the generation it must still find (none: any),
  // expanded or collapsed, with or without the focus.
  std::function<base::Status(FileSearchState&, std::optional<std::uint64_t> expected, bool expanded, bool focus)>
      apply_search_layout;
  // The window, menu and context actions.
  std::function<base::Result<payload::Json>(FileSearchState&, std::string_view label, std::string_view action,
                                             const payload::Json& request)>
      route_action;
  // The index, automatic-indexing and acceleration actions.
  std::function<base::Result<payload::Json>(FileSearchState&, std::string_view action, const payload::Json& request)>
      index_action;
};

// Shared-owned in the application, so background loops can hold it weakly.
struct FileSearchState : std::enable_shared_from_this<FileSearchState> {
  FileSearchState();
  ~FileSearchState();
  FileSearchState(const FileSearchState&) = delete;
  FileSearchState& operator=(const FileSearchState&) = delete;

  // The host is attached once, at the application's first use of the state.
  void attach_host(std::shared_ptr<FileSearchHost> host);
  // Null before attach_host.
  FileSearchHost* host() const;

  std::shared_ptr<ThumbnailLimiter> thumbnail_permits;
  mutable std::mutex thumbnail_tokens_mutex;
  std::array<CancelToken, 2> thumbnail_tokens;

  mutable std::mutex inner_mutex;
  FileSearchInner inner;

  LaneLock window_lock;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> settled_generation{0};
  std::atomic<std::uint64_t> drag_generation{0};
  // Settles after a drag under way: the display watch leaves the layout to them.
  std::atomic<int> drag_settles{0};
  std::atomic<std::uint64_t> menu_counter{0};

  mutable std::mutex storage_mutex;
  std::shared_ptr<IndexHandle> storage;

  LaneLock index_lock;
  mutable std::mutex cancel_token_mutex;
  CancelToken cancel_token;
  LaneLock automatic_lock;
  mutable std::mutex automatic_snapshot_mutex;
  std::vector<AutomaticRoot> automatic_snapshot;

  mutable std::mutex slots_mutex;
  std::array<ResultSlot, 2> slots;

  std::atomic<bool> layout_in_progress{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> setup_busy{false};
  std::atomic<bool> index_stopped{false};
  std::atomic<bool> needs_service_repair{false};
  std::atomic<bool> automatic_watcher_started{false};

  // The display watch's pending check (a timer of the host's runtime).
  std::mutex display_watch_mutex;
  std::optional<std::uint64_t> display_watch_timer;

  FileSearchPorts ports;

 private:
  mutable std::mutex host_mutex_;
  std::shared_ptr<FileSearchHost> host_;
};

// The slot of a caller: 0 for "main", 1 for the search windows.
std::size_t slot_of(std::string_view label);

// The shared index handle, made on first use for the data folder's
// "file-search/index.sqlite"; "file-search:storage" without a data folder.
base::Result<std::shared_ptr<IndexHandle>> with_index_storage(FileSearchState& state);
// The handle when one was made.
std::shared_ptr<IndexHandle> current_index_storage(const FileSearchState& state);
// Cancels the current index job's token and hands out a fresh one.
CancelToken renew_cancel_token(FileSearchState& state);
void cancel_current_operation(FileSearchState& state);
// Cancels the slot's thumbnail work and gives the slot a fresh token.
void reset_thumbnail_token(FileSearchState& state, std::size_t slot);
// Cancels the slot's thumbnails, supersedes its running search and empties it.
base::Status reset_result_slot(FileSearchState& state, std::size_t slot);

struct SlotRow {
  SharedPath path;
  std::vector<std::string> roots;
};
// The row `id` handed out under `key`, with the configured roots:
// "file-search:stale-query" (bad id, other key, row not handed out, path
// changed), "file-search:unavailable" (left the index),
// "file-search:forbidden" (under no root), or the storage error.
base::Result<SlotRow> resolve_slot_row(FileSearchState& state, std::size_t slot, std::string_view id,
                                       std::string_view key);

// "main" queries only while the bar is off; the search windows only while it
// is on, expanded, neither hidden nor suspended. "file-search:cancelled".
base::Status check_query_window(const FileSearchState& state, std::string_view label);
bool search_bar_eligible(const FileSearchState& state);

// Runs `work(state)` on the host's runtime (its blocking pool when
// `blocking`), holding the state while it runs when the state is shared-owned
// (as in the application), so that its end cannot free it under the task.
template <class Work>
void spawn_holding(FileSearchState& state, Work work, bool blocking = true) {
  FileSearchHost* host = state.host();
  if (!host) return;
  std::weak_ptr<FileSearchState> weak = state.weak_from_this();
  const bool owned = !weak.expired();
  auto task = [&state, weak = std::move(weak), owned, work = std::move(work)] {
    auto held = weak.lock();
    if (owned && !held) return;
    work(state);
  };
  if (blocking) {
    (void)host->runtime().spawn_blocking(std::move(task));
  } else {
    host->runtime().spawn(std::move(task));
  }
}

// The auxiliary-window hooks of the group "file-search".
std::uint64_t suspend_search_windows(FileSearchState& state);
void resume_search_windows(FileSearchState& state, std::uint64_t token);

// Set-up after the window group was registered: the settings, the ports'
// start-up work and, when the bar is on, its first layout.
void init_file_search(FileSearchState& state);
// Stops new work and cancels what runs; writes nothing.
void shutdown_file_search(FileSearchState& state);

}  // namespace native_runtime::file_search

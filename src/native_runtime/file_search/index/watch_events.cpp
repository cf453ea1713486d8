/*
 * Filters watcher events down to those that can change the index and offers them to the indexer's
 * channel, noting a refused offer so the loss is known.
 */
#include "native_runtime/file_search/index/watch_events.h"

namespace native_runtime::file_search {
namespace {

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Without this test an empty folder would match at once, and every path would count as the
  // index's own.
  if (folder.empty()) return false;
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

void forward_watch_event(IndexerWatchContext& context, WatchEvent event) {
  // Errors, rescans and events without paths skip the path filter. Otherwise one path outside the
  // data folder and not excluded keeps the whole event.
  if (!event.is_error && !event.rescan && !event.paths.empty()) {
    bool relevant = false;
    for (const auto& path : event.paths) {
      const bool own = path_within(path, context.data_folder);
      const bool excluded = context.scope_excludes && context.scope_excludes(path);
      if (!own && !excluded) {
        relevant = true;
        break;
      }
    }
    if (!relevant) return;
  }
  if (!event.is_error && event.kind == WatchKind::Access) return;
  if (!context.events) return;
  auto outcome = context.events->try_send(std::move(event));
  if (outcome.status != base::SendStatus::Accepted && context.missed_events)
    context.missed_events->store(true, std::memory_order_relaxed);
}

}  // namespace native_runtime::file_search

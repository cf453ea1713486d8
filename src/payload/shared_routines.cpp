/*
 * Collects separate helpers for watch events, UTF-16 bytes and preview jobs. They keep no state of
 * their own: forward_watch_event works on the context it is given, and release_preview_job on the
 * registry.
 */
#include "payload/shared_routines.h"

#include "base/utf8.h"

namespace payload {
namespace {

// Compares whole components, so "/data/app2" is not within "/data/app" although the text begins
// alike. An empty folder contains nothing.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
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
  // Errors, rescans and events without paths skip the path filter. For the rest, one relevant path
  // is enough to forward the whole event, with its other paths.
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
  // An event that was not accepted is gone, so the flag records the gap; nothing here clears it.
  if (outcome.status != base::SendStatus::Accepted && context.missed_events)
    context.missed_events->store(true, std::memory_order_relaxed);
}

std::vector<std::uint8_t> encode_utf16le_bytes(std::string_view text) {
  const auto units = base::path_to_utf16(text);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::u16string utf16_from_bytes(std::string_view bytes) {
  // Low byte first, and an odd last byte is ignored: five bytes give two units.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return units;
}

void release_preview_job(PreviewJobRegistry& registry, const std::string& request_id) {
  std::shared_ptr<base::OneShotSignal> dropped;
  {
    std::lock_guard lock(registry.mutex());
    if (registry.poisoned()) return;
    auto it = registry.entries().find(request_id);
    if (it == registry.entries().end()) return;
    // Moving the signal out keeps it alive past the erase, so this reference is released only
    // after the lock is.
    if (it->second.running) dropped = std::move(it->second.cancel);
    registry.entries().erase(it);
  }
  // Dropped outside the lock: waking the job must not wait on the registry.
  dropped.reset();
}

}  // namespace payload

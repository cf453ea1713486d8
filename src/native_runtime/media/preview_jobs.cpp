#include "native_runtime/media/preview_jobs.h"

namespace native_runtime::media {

void release_preview_job(PreviewJobRegistry& registry, const std::string& request_id) {
  std::shared_ptr<base::OneShotSignal> dropped;
  {
    std::lock_guard lock(registry.mutex());
    if (registry.poisoned()) return;
    auto it = registry.entries().find(request_id);
    if (it == registry.entries().end()) return;
    if (it->second.running) dropped = std::move(it->second.cancel);
    registry.entries().erase(it);
  }
  // Dropped outside the lock: waking the job must not wait on the registry.
  dropped.reset();
}

}  // namespace native_runtime::media

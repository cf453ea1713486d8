#pragma once
// The media tools' table of video preview jobs. A running job's entry holds
// its cancellation signal; dropping the signal wakes the job.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/channel.h"

namespace native_runtime::media {

class PreviewJobRegistry {
 public:
  struct Entry {
    bool running = false;
    std::shared_ptr<base::OneShotSignal> cancel;  // held only by the registry
  };
  std::mutex& mutex() { return mutex_; }
  // Marks the lock as abandoned by a failed holder; later users change nothing.
  void poison() { poisoned_ = true; }
  bool poisoned() const { return poisoned_; }
  std::map<std::string, Entry>& entries() { return entries_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::map<std::string, Entry> entries_;
};

void release_preview_job(PreviewJobRegistry& registry, const std::string& request_id);

}  // namespace native_runtime::media

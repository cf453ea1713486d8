#pragma once
// The registry of auxiliary windows: features that own extra top-level
// windows (the file-search bar, results and menu) register them under a
// feature key with a suspend and a resume operation, so that a screen capture
// can suspend those features before it captures and resume them afterwards.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::auxiliary_windows {

struct Entry {
  std::vector<std::string> labels;  // the feature's window labels
  // Suspends the feature's windows; the token ends that suspension.
  std::function<std::uint64_t()> suspend;
  std::function<void(std::uint64_t token)> resume;
};

// A managed state: a lock around the entries by feature key.
struct Registry {
 public:
  // A second entry under a key replaces the first.
  void insert(std::string key, Entry entry);
  // Copies of every entry, taken under the lock, in no particular order.
  std::vector<std::pair<std::string, Entry>> copies() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The registry is the application's managed state (null: not registered,
// which is logged as an error of the assembly).
void register_auxiliary_window(Registry* registry, std::string key, Entry entry);

// One feature suspended by a capture: resume() ends it with its own token.
struct Suspended {
  std::string key;
  Entry entry;
  std::uint64_t token = 0;
  void resume() const;
};

// Copies the entries under the lock, then suspends each outside it.
std::vector<Suspended> suspend_auxiliary_windows(Registry* registry);

}  // namespace platform::auxiliary_windows

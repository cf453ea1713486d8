/*
 * Stores state objects with their types erased, matched by key address under one mutex.
 */
#include "shell/state_registry.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

// Search and insertion share one lock, so two threads can't both register the same key.
void StateRegistry::manage_erased(const void* key, std::shared_ptr<void> state, std::string name) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.key == key) {
      std::fprintf(stderr, "state %s is already managed\n", name.c_str());
      std::abort();
    }
  }
  entries_.push_back({key, std::move(state), std::move(name)});
}

// The raw pointer stays valid as long as the registry, which keeps its entries.
void* StateRegistry::find(const void* key) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.key == key) return entry.state.get();
  }
  return nullptr;
}

std::vector<std::string> StateRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.name);
  return out;
}

}  // namespace shell

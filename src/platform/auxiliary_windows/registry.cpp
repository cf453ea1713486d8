/*
 * Keeps the entries by key behind a mutex and drives their callbacks for a suspend and resume
 * cycle: each Suspended holds the token its own suspend returned and hands it back in resume().
 */
#include "platform/auxiliary_windows/registry.h"

#include "base/log.h"

namespace platform::auxiliary_windows {
namespace {

constexpr char kLogTarget[] = "platform::auxiliary_windows";

}  // namespace

void Registry::insert(std::string key, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

std::vector<std::pair<std::string, Entry>> Registry::copies() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void register_auxiliary_window(Registry* registry, std::string key, Entry entry) {
  if (!registry) {
    // The assembly registers the state before any feature starts.
    base::log::error(kLogTarget, "the auxiliary window registry is not a managed state");
    return;
  }
  registry->insert(std::move(key), std::move(entry));
}

void Suspended::resume() const {
  if (entry.resume) entry.resume(token);
}

std::vector<Suspended> suspend_auxiliary_windows(Registry* registry) {
  std::vector<Suspended> out;
  if (!registry) return out;
  for (auto& [key, entry] : registry->copies()) {
    // Runs on copies with the mutex released, so a callback may use the registry itself. The token
    // is taken before the entry is moved into the result.
    const std::uint64_t token = entry.suspend ? entry.suspend() : 0;
    out.push_back(Suspended{key, std::move(entry), token});
  }
  return out;
}

}  // namespace platform::auxiliary_windows

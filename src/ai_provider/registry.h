#pragma once
// The request ids of running completions and of cancels that came first. A
// completion registers its id while it runs; the cancel command fires the
// id's one-shot signal, or, when nothing runs under the id yet, remembers the
// cancel for 180 s so that the late request ends at once. At most 256 entries
// of both kinds; the map is locked for its own work only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "base/poisonable_mutex.h"
#include "base/result.h"

namespace os {
class Env;
}

namespace ai_provider {

inline constexpr std::size_t kMaxAiRequestIdLength = 64;
inline constexpr std::size_t kMaxAiRegistryEntries = 256;
inline constexpr std::uint64_t kAiCancelMemoryMillis = 180000;

// 1 to 64 ASCII letters, digits or "-".
bool is_valid_ai_request_id(std::string_view id);

// Fired at most once, from any thread. The waiting side installs a waker
// (which ends its network wait) for as long as it waits.
class AiCancelSignal {
 public:
  void fire();
  bool fired() const;
  // Runs at once when the signal has already fired.
  void set_waker(std::function<void()> wake);
  void clear_waker();

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> wake_;
};

class AiRequestRegistry;

// What a registered completion holds; its end unregisters the id, however
// the completion ends.
class AiRequestRegistration {
 public:
  AiRequestRegistration(AiRequestRegistry& registry, std::string id, std::shared_ptr<AiCancelSignal> signal);
  ~AiRequestRegistration();
  AiRequestRegistration(AiRequestRegistration&& other) noexcept;
  AiRequestRegistration& operator=(AiRequestRegistration&&) = delete;
  AiRequestRegistration(const AiRequestRegistration&) = delete;

  const std::string& id() const { return id_; }
  AiCancelSignal& signal() const { return *signal_; }

 private:
  AiRequestRegistry* registry_;
  std::string id_;
  std::shared_ptr<AiCancelSignal> signal_;
};

class AiRequestRegistry {
 public:
  // Ages are read from `env`'s monotonic clock; `env` outlives the registry.
  explicit AiRequestRegistry(const os::Env& env);
  AiRequestRegistry(const AiRequestRegistry&) = delete;
  AiRequestRegistry& operator=(const AiRequestRegistry&) = delete;

  // "ai-provider:invalid_request" for a bad id, an id already running or a
  // full registry; "ai-provider:aborted" (and the cancel forgotten) when the
  // id was cancelled beforehand.
  base::Result<AiRequestRegistration> register_ai_request(std::string_view id);
  // Fires a running id's signal and remembers the cancel while there is room.
  base::Status cancel_ai_completion(std::string_view id);
  // Removes whatever entry the id has.
  void unregister_ai_request(const std::string& id);

  std::size_t size() const;

 private:
  using Running = std::shared_ptr<AiCancelSignal>;
  using CancelledAt = std::uint64_t;
  void purge(std::uint64_t now);

  const os::Env& env_;
  mutable base::PoisonableMutex mutex_;
  std::map<std::string, std::variant<Running, CancelledAt>, std::less<>> entries_;
};

}  // namespace ai_provider

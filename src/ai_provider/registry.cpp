/*
 * Pairs a completion with a cancel that may come before or during it, through one map whose entry
 * is either a running signal or the time of a cancel. Registering stores a signal and hands back a
 * registration whose destructor takes the id out again; cancelling fires the signal and puts a
 * time stamp in its place. Both work under the registry's lock, so a look-up and the change after
 * it are one step. Each signal has a mutex of its own, taken inside that lock when a cancel fires
 * it.
 */
#include "ai_provider/registry.h"

#include <utility>

#include "ai_provider/errors.h"
#include "os/env.h"

namespace ai_provider {

bool is_valid_ai_request_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxAiRequestIdLength) return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// The waker runs with the mutex held, so it must not call back into this signal. In return, once
// clear_waker() has returned, no waker is still running and what it captured may go.
void AiCancelSignal::fire() {
  std::lock_guard lock(mutex_);
  if (fired_) return;
  fired_ = true;
  if (wake_) wake_();
}

bool AiCancelSignal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void AiCancelSignal::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  // Covers a fire() that came before the waiting side was ready; without it that wait would not be
  // woken.
  if (fired_ && wake_) wake_();
}

void AiCancelSignal::clear_waker() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

AiRequestRegistration::AiRequestRegistration(AiRequestRegistry& registry, std::string id,
                                             std::shared_ptr<AiCancelSignal> signal)
    : registry_(&registry), id_(std::move(id)), signal_(std::move(signal)) {}

// Emptying the source's pointer leaves a single destructor to unregister the id.
AiRequestRegistration::AiRequestRegistration(AiRequestRegistration&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(std::move(other.id_)), signal_(std::move(other.signal_)) {}

AiRequestRegistration::~AiRequestRegistration() {
  if (registry_) registry_->unregister_ai_request(id_);
}

AiRequestRegistry::AiRequestRegistry(const os::Env& env)
    : env_(env), mutex_(kInvalidRequest) {}

void AiRequestRegistry::purge(std::uint64_t now) {
  std::erase_if(entries_, [now](const auto& entry) {
    const auto* at = std::get_if<CancelledAt>(&entry.second);
    // A stamp aged exactly 180000 ms stays and one of 180001 goes; running entries do not age.
    return at && now - *at > kAiCancelMemoryMillis;
  });
}

base::Result<AiRequestRegistration> AiRequestRegistry::register_ai_request(std::string_view id) {
  if (!is_valid_ai_request_id(id)) return base::fail(std::string(kInvalidRequest));
  auto signal = mutex_.with_lock([&]() -> base::Result<Running> {
    purge(env_.monotonic_millis());
    const auto found = entries_.find(id);
    if (found != entries_.end()) {
      if (std::holds_alternative<Running>(found->second)) return base::fail(std::string(kInvalidRequest));
      // A remembered cancel ends one registration only; the next with this id can run.
      entries_.erase(found);
      return base::fail(std::string(kAborted));
    }
    if (entries_.size() >= kMaxAiRegistryEntries) return base::fail(std::string(kInvalidRequest));
    auto made = std::make_shared<AiCancelSignal>();
    entries_.emplace(std::string(id), made);
    return made;
  });
  if (!signal) return base::fail(std::move(signal.error()));
  return AiRequestRegistration(*this, std::string(id), std::move(*signal));
}

base::Status AiRequestRegistry::cancel_ai_completion(std::string_view id) {
  if (!is_valid_ai_request_id(id)) return base::fail(std::string(kInvalidRequest));
  return mutex_.with_lock([&]() -> base::Status {
    const std::uint64_t now = env_.monotonic_millis();
    purge(now);
    if (const auto found = entries_.find(id); found != entries_.end()) {
      if (const auto* running = std::get_if<Running>(&found->second)) (*running)->fire();
      // Erasing first makes room for the stamp: a full map of 256 drops to 255. For an unknown id
      // in a full map the cancel is not remembered, yet the answer is still ok.
      entries_.erase(found);
    }
    if (entries_.size() < kMaxAiRegistryEntries) entries_.insert_or_assign(std::string(id), now);
    return base::ok();
  });
}

void AiRequestRegistry::unregister_ai_request(const std::string& id) {
  base::ignore_result(mutex_.with_lock([&]() -> base::Status {
                        entries_.erase(id);
                        return base::ok();
                      }),
                      "an unusable lock skips the removal");
}

std::size_t AiRequestRegistry::size() const {
  return mutex_.with_lock([&]() -> base::Result<std::size_t> { return entries_.size(); }).value_or(0);
}

}  // namespace ai_provider

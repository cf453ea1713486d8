/*
 * Pulls typed values out of JSON requests, checks a request against the capture in progress, and
 * cancels a pending toast hide. A key that is absent or of the wrong type reads as none, so
 * callers need just one test.
 */
#include "native_runtime/quick_screenshot/state.h"

#include "native_runtime/quick_screenshot/errors.h"

namespace native_runtime::quick_screenshot {
namespace {

// The pointer refers into `request` and is valid only while that object lives unchanged.
const payload::Json* member(const payload::Json& request, std::string_view key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

}  // namespace

void ScreenshotState::abort_toast_timer() {
  std::shared_ptr<std::atomic<bool>> timer;
  {
    std::lock_guard lock(toast_timer_mutex);
    // The move empties the slot under the lock; the scheduled hide holds its own share of the flag
    // and still sees it set.
    timer = std::move(toast_timer);
  }
  if (timer) timer->store(true);
}

std::optional<std::uint64_t> request_integer(const payload::Json& request, std::string_view key) {
  const auto* value = member(request, key);
  if (!value || !value->is_number_unsigned()) {
    // A non-negative value held as a signed integer is accepted too: 5 passes, -1 and 5.0 do not.
    if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return std::nullopt;
  }
  return value->get<std::uint64_t>();
}

std::optional<std::string> request_string(const payload::Json& request, std::string_view key) {
  const auto* value = member(request, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> request_bool(const payload::Json& request, std::string_view key) {
  const auto* value = member(request, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

base::Status verify_screenshot_session(ScreenshotState& state, const payload::Json& request) {
  const auto session = request_integer(request, "session");
  // The answer holds for the moment of the check, as the lock is released on return.
  std::lock_guard lock(state.mutex);
  if (!session || !state.record.session || state.record.session->session != *session) return fail(kExpired);
  return base::ok();
}

}  // namespace native_runtime::quick_screenshot

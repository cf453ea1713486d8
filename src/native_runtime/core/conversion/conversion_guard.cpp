/*
 * Lets one conversion run at a time through process-wide atomics: begin_conversion hands out the
 * guard, and the guard's release frees them again.
 */
#include "native_runtime/core/conversion/conversion_guard.h"

#include <utility>

namespace native_runtime::core::conversion {

// The exchange empties the source; a plainly moved optional would stay engaged, and the source's
// destructor would run release too.
ConversionGuard::ConversionGuard(ConversionGuard&& other) noexcept : busy_(std::exchange(other.busy_, std::nullopt)) {}

ConversionGuard& ConversionGuard::operator=(ConversionGuard&& other) noexcept {
  if (this != &other) {
    release();
    busy_ = std::exchange(other.busy_, std::nullopt);
  }
  return *this;
}

ConversionGuard::~ConversionGuard() { release(); }

void ConversionGuard::release() {
  if (!busy_) return;
  // Cleared while the busy flag is still held, so the next job's child id cannot be wiped.
  CONVERSION_CHILD_PID.exchange(0);
  busy_.reset();
  CONVERSION_CANCEL.exchange(false);
}

std::optional<ConversionGuard> begin_conversion() {
  auto busy = CONVERSION_BUSY.try_acquire();
  if (!busy) return std::nullopt;
  CONVERSION_CANCEL.store(false);
  return ConversionGuard(std::move(*busy));
}

void request_conversion_stop() { CONVERSION_CANCEL.exchange(true); }

bool conversion_stop_requested() { return CONVERSION_CANCEL.load(); }

void record_conversion_child(std::uint32_t pid) {
  if (pid != 0) CONVERSION_CHILD_PID.exchange(pid);
}

std::uint32_t take_conversion_child() { return CONVERSION_CHILD_PID.exchange(0); }

bool forget_conversion_child(std::uint32_t pid) { return CONVERSION_CHILD_PID.compare_exchange_strong(pid, 0); }

}  // namespace native_runtime::core::conversion

#include "native_runtime/core/conversion/conversion_guard.h"

#include <utility>

namespace native_runtime::core::conversion {

ConversionGuard::ConversionGuard(ConversionGuard&& other) noexcept : owner_(std::exchange(other.owner_, false)) {}

ConversionGuard& ConversionGuard::operator=(ConversionGuard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, false);
  }
  return *this;
}

ConversionGuard::~ConversionGuard() { release(); }

void ConversionGuard::release() {
  if (!std::exchange(owner_, false)) return;
  CONVERSION_CHILD_PID.exchange(0);
  CONVERSION_BUSY.exchange(false);
  CONVERSION_CANCEL.exchange(false);
}

std::optional<ConversionGuard> begin_conversion() {
  bool idle = false;
  if (!CONVERSION_BUSY.compare_exchange_strong(idle, true)) return std::nullopt;
  CONVERSION_CANCEL.store(false);
  return ConversionGuard();
}

void request_conversion_stop() { CONVERSION_CANCEL.exchange(true); }

bool conversion_stop_requested() { return CONVERSION_CANCEL.load(); }

void record_conversion_child(std::uint32_t pid) {
  if (pid != 0) CONVERSION_CHILD_PID.exchange(pid);
}

std::uint32_t take_conversion_child() { return CONVERSION_CHILD_PID.exchange(0); }

bool forget_conversion_child(std::uint32_t pid) { return CONVERSION_CHILD_PID.compare_exchange_strong(pid, 0); }

}  // namespace native_runtime::core::conversion

#pragma once
// One conversion job at a time in the whole program. Three process-wide
// values coordinate the jobs of every tool: the busy flag (owned by the one
// ConversionGuard in existence), the cancel request the running job polls,
// and the id of the outside program it waits for, so a cancel can end it.
// All operations are sequentially consistent and take no lock.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/exclusive_flag.h"

namespace native_runtime::core::conversion {

inline base::ExclusiveFlag CONVERSION_BUSY;
inline std::atomic<bool> CONVERSION_CANCEL{false};
inline std::atomic<std::uint32_t> CONVERSION_CHILD_PID{0};

inline constexpr std::string_view kConversionBusy = "Another file conversion is already in progress";

// Ownership of CONVERSION_BUSY. Only begin_conversion makes one; it moves but
// never copies, and releases the flag exactly once, when the owning object is
// destroyed: child id to 0, busy to false, cancel to false, in that order.
class ConversionGuard {
 public:
  ConversionGuard(ConversionGuard&& other) noexcept;
  ConversionGuard& operator=(ConversionGuard&& other) noexcept;
  ConversionGuard(const ConversionGuard&) = delete;
  ConversionGuard& operator=(const ConversionGuard&) = delete;
  ~ConversionGuard();

 private:
  friend std::optional<ConversionGuard> begin_conversion();
  explicit ConversionGuard(base::ExclusiveLease busy) : busy_(std::move(busy)) {}
  void release();
  std::optional<base::ExclusiveLease> busy_;
};

// One compare-and-swap of the busy flag from false to true; on success the
// cancel request is cleared and the guard returned. Nothing changes otherwise.
std::optional<ConversionGuard> begin_conversion();

// Any thread, guard or not: asks the running job to stop.
void request_conversion_stop();
// The job's checkpoints.
bool conversion_stop_requested();

// The outside program the running job now waits for (0 is not recorded).
void record_conversion_child(std::uint32_t pid);
// Clears the slot and answers what it held.
std::uint32_t take_conversion_child();
// Clears the slot only while it still holds `pid`, so a job never clears
// another job's record.
bool forget_conversion_child(std::uint32_t pid);

}  // namespace native_runtime::core::conversion

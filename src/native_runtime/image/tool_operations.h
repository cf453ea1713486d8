#pragma once
// Tool operations: the single-file tools (the password container, hashing,
// colour replacement) run under an id the front end chooses, so it can follow
// several at once and cancel each. One registry for the whole process maps
// every running id to its cancel flag; the workers report progress in bytes
// through one event that carries the id.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"

namespace native_runtime::image {

inline constexpr std::string_view kToolOperationProgressEvent = "tool-operation-progress";

inline constexpr std::string_view kOperationInvalidId = "tool-operation:invalid-id";
inline constexpr std::string_view kOperationLock = "tool-operation:lock";
inline constexpr std::string_view kOperationDuplicateId = "tool-operation:duplicate-id";
inline constexpr std::string_view kOperationNotFound = "tool-operation:not-found";
inline constexpr std::string_view kOperationCancelled = "tool-operation:cancelled";

// Shared by the registry entry and the running worker; only ever goes from
// false to true.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// 1 to 128 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_operation_id(std::string_view id);

class ToolOperationRegistry {
 public:
  struct Options {
    // Runs under the lock before every look-up; an exception thrown there
    // leaves the lock unusable, as a holder failing half-way would.
    std::function<void()> inside_lock;
  };

  ToolOperationRegistry() = default;
  explicit ToolOperationRegistry(Options options) : options_(std::move(options)) {}
  ToolOperationRegistry(const ToolOperationRegistry&) = delete;
  ToolOperationRegistry& operator=(const ToolOperationRegistry&) = delete;

  // The process's registry, made on first use and never destroyed.
  static ToolOperationRegistry& global();

  // A fresh flag entered under `id`; "tool-operation:invalid-id",
  // "tool-operation:lock", or "tool-operation:duplicate-id" (the running
  // entry is left as it was).
  base::Result<CancelFlag> register_operation(std::string_view id);
  // Removes the entry if there is one; never fails.
  void unregister_operation(std::string_view id) noexcept;
  // Raises the entry's flag without waiting for its worker;
  // "tool-operation:invalid-id" or "tool-operation:not-found".
  base::Status cancel(std::string_view id);

 private:
  // Runs `work` under the lock; false when the lock is unusable.
  template <class F>
  bool locked(F&& work) noexcept;

  Options options_;
  base::PoisonableMutex lock_;
  std::map<std::string, CancelFlag, std::less<>> entries_;
};

// The same on the process's registry.
base::Result<CancelFlag> register_tool_operation(std::string_view id);
void unregister_tool_operation(std::string_view id) noexcept;
base::Status cancel_tool_operation(std::string_view id);

// The "tool-operation-progress" payload.
struct ToolOperationProgress {
  std::string operation_id;
  std::string phase;
  double percent = 0;
  std::uint64_t processed_bytes = 0;
  std::uint64_t total_bytes = 0;
};

// {"operation_id","phase","percent","processed_bytes","total_bytes"}, the
// percent in its shortest round-trip form, null when not finite.
std::string tool_operation_progress_to_json(const ToolOperationProgress& progress);

// Broadcasts one progress event; a failure to emit is ignored.
void emit_tool_operation_event(const core::conversion::EmitEvent& emit, const ToolOperationProgress& progress);

// Where a tool reports progress: nothing is emitted unless both are present.
struct ToolOperationContext {
  core::conversion::EmitEvent emit;
  std::optional<std::string> operation_id;
};

void emit_tool_operation_progress(const ToolOperationContext& context, std::string_view phase, double percent,
                                  std::uint64_t processed, std::uint64_t total);

}  // namespace native_runtime::image

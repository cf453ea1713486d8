/*
 * Tracks running tool operations by id so that they can be cancelled from elsewhere, and reports
 * their progress as JSON events. Registering hands out a shared atomic flag; cancelling sets it
 * but keeps the entry, so the worker has to look at the flag itself and the id must still be
 * unregistered afterwards. The functions here reach the entries through `locked`, and the free
 * functions work on one registry for the whole process.
 */
#include "native_runtime/image/tool_operations.h"

#include <charconv>
#include <cmath>

#include "payload/write.h"

namespace native_runtime::image {

namespace {

constexpr std::size_t kMaxOperationIdBytes = 128;

bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_valid_operation_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxOperationIdBytes) return false;
  for (char c : id) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

// Runs `work` under the lock and turns every failure, a thrown exception included, into false.
// Callers pass results out through captured variables and may rely on them only when this returns
// true.
template <class F>
bool ToolOperationRegistry::locked(F&& work) noexcept {
  try {
    return lock_
        .with_lock([&]() -> base::Status {
          if (options_.inside_lock) options_.inside_lock();
          work();
          return base::ok();
        })
        .has_value();
  } catch (...) {
    return false;  // the lock is poisoned from now on
  }
}

ToolOperationRegistry& ToolOperationRegistry::global() {
  // Never deleted, so a worker still running while the process exits can unregister without
  // touching a destroyed object.
  static auto* registry = new ToolOperationRegistry();
  return *registry;
}

base::Result<CancelFlag> ToolOperationRegistry::register_operation(std::string_view id) {
  if (!is_valid_operation_id(id)) return base::fail(std::string(kOperationInvalidId));
  // Allocated before the lock is taken, which keeps the locked part short.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  bool duplicate = false;
  const bool usable = locked([&] {
    // try_emplace leaves an existing entry as it is, so a duplicate id cannot swap the flag of the
    // operation already running.
    auto [it, inserted] = entries_.try_emplace(std::string(id), flag);
    duplicate = !inserted;
  });
  if (!usable) return base::fail(std::string(kOperationLock));
  if (duplicate) return base::fail(std::string(kOperationDuplicateId));
  return flag;
}

// An unknown id is no error, and a lock failure is dropped because a noexcept cleanup has no way
// to report it.
void ToolOperationRegistry::unregister_operation(std::string_view id) noexcept {
  (void)locked([&] {
    if (auto it = entries_.find(id); it != entries_.end()) entries_.erase(it);
  });
}

base::Status ToolOperationRegistry::cancel(std::string_view id) {
  if (!is_valid_operation_id(id)) return base::fail(std::string(kOperationInvalidId));
  bool found = false;
  const bool usable = locked([&] {
    if (auto it = entries_.find(id); it != entries_.end()) {
      // The flag is shared with the worker and never reset here, so cancelling again succeeds
      // until the id is unregistered.
      it->second->store(true);
      found = true;
    }
  });
  // A failed lock gives the same answer as an unknown id, unlike registration, which has a code of
  // its own for it.
  if (!usable || !found) return base::fail(std::string(kOperationNotFound));
  return base::ok();
}

base::Result<CancelFlag> register_tool_operation(std::string_view id) {
  return ToolOperationRegistry::global().register_operation(id);
}

void unregister_tool_operation(std::string_view id) noexcept { ToolOperationRegistry::global().unregister_operation(id); }

base::Status cancel_tool_operation(std::string_view id) { return ToolOperationRegistry::global().cancel(id); }

std::string tool_operation_progress_to_json(const ToolOperationProgress& progress) {
  std::string out = R"({"operation_id":)";
  payload::write_string(out, progress.operation_id);
  out += R"(,"phase":)";
  payload::write_string(out, progress.phase);
  out += R"(,"percent":)";
  // JSON has no NaN or infinity, so such a percentage is written as null to keep the text
  // parseable.
  if (std::isfinite(progress.percent)) {
    // Unlike the program's other floats, no ".0" on whole values: 100, not 100.0.
    char digits[32];
    // Gives the shortest digits that read back to the same value, without regard to the locale; 32
    // characters are enough for any double.
    const auto written = std::to_chars(digits, digits + sizeof digits, progress.percent);
    out.append(digits, written.ptr);
  } else {
    out += "null";
  }
  out += R"(,"processed_bytes":)";
  payload::append_u64(out, progress.processed_bytes);
  out += R"(,"total_bytes":)";
  payload::append_u64(out, progress.total_bytes);
  out += '}';
  return out;
}

// A failed delivery is dropped, so reporting progress cannot make the operation itself fail.
void emit_tool_operation_event(const core::conversion::EmitEvent& emit, const ToolOperationProgress& progress) {
  if (!emit) return;
  base::ignore_result(emit(kToolOperationProgressEvent, tool_operation_progress_to_json(progress)),
                      "a notice only; a closed window needs none");
}

void emit_tool_operation_progress(const ToolOperationContext& context, std::string_view phase, double percent,
                                  std::uint64_t processed, std::uint64_t total) {
  // Without an operation id a receiver could not tell which operation is meant, so nothing is
  // sent. Testing it here also makes the dereference below valid.
  if (!context.emit || !context.operation_id) return;
  emit_tool_operation_event(context.emit, ToolOperationProgress{*context.operation_id, std::string(phase), percent,
                                                                processed, total});
}

}  // namespace native_runtime::image

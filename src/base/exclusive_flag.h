#pragma once
// A busy flag that at most one lease holds at a time: "one download at a
// time", "one drag at a time". The flag is set by one compare-and-swap and
// cleared exactly once, when the lease that set it goes away, on every way
// out of the work it covers. All operations are sequentially consistent and
// take no lock.
#include <atomic>
#include <optional>

namespace base {

class ExclusiveFlag;

// Holding an ExclusiveFlag. Only ExclusiveFlag::try_acquire makes one; it
// moves but never copies, and a moved-from lease holds nothing.
class [[nodiscard]] ExclusiveLease {
 public:
  ExclusiveLease(ExclusiveLease&& other) noexcept;
  ExclusiveLease& operator=(ExclusiveLease&& other) noexcept;
  ExclusiveLease(const ExclusiveLease&) = delete;
  ExclusiveLease& operator=(const ExclusiveLease&) = delete;
  ~ExclusiveLease();

 private:
  friend class ExclusiveFlag;
  explicit ExclusiveLease(ExclusiveFlag& flag) : flag_(&flag) {}
  void release() noexcept;
  ExclusiveFlag* flag_;
};

class ExclusiveFlag {
 public:
  ExclusiveFlag() = default;
  ExclusiveFlag(const ExclusiveFlag&) = delete;
  ExclusiveFlag& operator=(const ExclusiveFlag&) = delete;

  // The lease when the flag was free; nothing, and no change, when a lease
  // holds it.
  [[nodiscard]] std::optional<ExclusiveLease> try_acquire();
  // Whether a lease holds the flag now (for readers that only look).
  bool load() const { return held_.load(); }
  explicit operator bool() const { return load(); }

 private:
  friend class ExclusiveLease;
  std::atomic<bool> held_{false};
};

}  // namespace base

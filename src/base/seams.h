#pragma once
// Seams: what a module fixes (a time limit, an injected failure, a hook
// called at one point of its work, a reader of stand-in places) and only a
// test program replaces. A module keeps each seam in its own source file
// under a name; nothing in the program replaces one, so there every seam
// answers its fallback, and no module header carries a setter for tests.
// Test support reaches a seam by its name and type (`replace_seam`,
// `reset_seam`); a name or type that no linked seam has aborts, so a stale
// name fails loudly instead of changing nothing.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace base {

namespace seam_detail {

class Entry {
 public:
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  const std::string& name() const { return name_; }
  std::type_index type() const { return type_; }
  // A value of the seam's type, or null for its fallback again.
  virtual void replace(const void* value) = 0;

 protected:
  Entry(std::string_view name, std::type_index type);
  ~Entry();

 private:
  std::string name_;
  std::type_index type_;
};

// The seam of that name and type; aborts the process when none is linked in.
Entry& find(std::string_view name, std::type_index type);

}  // namespace seam_detail

template <class T>
class Seam final : seam_detail::Entry {
 public:
  Seam(std::string_view name, T fallback) : Entry(name, typeid(T)), fallback_(std::move(fallback)) {}

  // The replacement, else the fallback.
  T get() const {
    if (!replaced_.load(std::memory_order_acquire)) return fallback_;
    std::lock_guard lock(mutex_);
    return value_ ? *value_ : fallback_;
  }

  // The replacement once, then the fallback again (a failure injected for
  // the next call only).
  T take() {
    if (!replaced_.load(std::memory_order_acquire)) return fallback_;
    std::lock_guard lock(mutex_);
    if (!value_) return fallback_;
    T out = std::move(*value_);
    value_.reset();
    replaced_.store(false, std::memory_order_release);
    return out;
  }

 private:
  void replace(const void* value) override {
    std::lock_guard lock(mutex_);
    if (value) {
      value_ = *static_cast<const T*>(value);
    } else {
      value_.reset();
    }
    replaced_.store(value_.has_value(), std::memory_order_release);
  }

  const T fallback_;
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> replaced_{false};
};

// A state of a module that test support may have it forget (a cache of
// answers), so that the next test starts from nothing.
class ResetSeam final : seam_detail::Entry {
 public:
  ResetSeam(std::string_view name, std::function<void()> reset) : Entry(name, typeid(ResetSeam)), reset_(std::move(reset)) {}

 private:
  void replace(const void*) override { reset_(); }
  std::function<void()> reset_;
};

// Test support: the seam `name` answers `value` from now on, or its fallback
// again when `value` is empty.
template <class T>
void replace_seam(std::string_view name, std::optional<T> value) {
  seam_detail::find(name, typeid(T)).replace(value ? &*value : nullptr);
}

// Test support: the state behind the reset seam `name` is forgotten.
void reset_seam(std::string_view name);

}  // namespace base

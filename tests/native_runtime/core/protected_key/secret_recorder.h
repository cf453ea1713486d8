#pragma once
// Watches the release of every secret buffer (os::SecretBytes): what each
// held just before it was zeroed, and whether it was all zeros afterwards.
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/protect.h"

namespace protected_key_test {

class SecretRecorder : public os::secret_testing::ReleaseObserver {
 public:
  SecretRecorder() { os::secret_testing::set_release_observer(this); }
  ~SecretRecorder() override { os::secret_testing::set_release_observer(nullptr); }
  SecretRecorder(const SecretRecorder&) = delete;
  SecretRecorder& operator=(const SecretRecorder&) = delete;

  void before_zeroing(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    held_.emplace_back(bytes.begin(), bytes.end());
  }
  void after_zeroing(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    for (auto b : bytes) zeroed_ = zeroed_ && b == 0;
  }
  // How many released buffers held `text`.
  int released_holding(std::string_view text) {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& h : held_) count += std::string_view(h).find(text) != std::string_view::npos ? 1 : 0;
    return count;
  }
  bool all_zeroed() {
    std::lock_guard lock(mutex_);
    return zeroed_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> held_;
  bool zeroed_ = true;
};

}  // namespace protected_key_test

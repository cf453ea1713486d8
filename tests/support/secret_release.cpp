/*
 * A release reaches observe_secret_release(), which looks up the current recorder through one
 * atomic pointer and hands it the bytes. With no recorder alive the release passes unrecorded. The
 * mutex lets releases on several threads and the test's queries share one recorder.
 */
#include "support/secret_release.h"

#include <atomic>
#include <cstdint>
#include <span>

namespace test_support {
namespace {

std::atomic<SecretRecorder*> current{nullptr};

}  // namespace

SecretRecorder* current_secret_recorder() { return current.load(); }

SecretRecorder::SecretRecorder() { current.store(this); }
SecretRecorder::~SecretRecorder() { current.store(nullptr); }

void SecretRecorder::record(std::string_view bytes, bool zeroed) {
  std::lock_guard lock(mutex_);
  // Bytes not yet zeroed are copied, since the buffer is about to lose them. Zeroed ones are only
  // checked, and one nonzero byte leaves zeroed_ false for good.
  if (!zeroed) {
    held_.emplace_back(bytes);
    return;
  }
  for (char b : bytes) zeroed_ = zeroed_ && b == 0;
}

int SecretRecorder::released_holding(std::string_view text) {
  std::lock_guard lock(mutex_);
  int count = 0;
  // A buffer counts once, however often it holds the text.
  for (const auto& h : held_) count += std::string_view(h).find(text) != std::string_view::npos ? 1 : 0;
  return count;
}

bool SecretRecorder::all_zeroed() {
  std::lock_guard lock(mutex_);
  return zeroed_;
}

std::size_t SecretRecorder::released() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

}  // namespace test_support

namespace os::detail {

// The definition of the release hook os/protect.cpp declares weak.
void observe_secret_release(std::span<const std::uint8_t> bytes, bool zeroed) {
  if (auto* recorder = test_support::current_secret_recorder()) {
    recorder->record(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), zeroed);
  }
}

}  // namespace os::detail

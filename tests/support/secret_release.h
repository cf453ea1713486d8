#pragma once
// Watches the release of every secret buffer (os::SecretBytes) of this test
// program: what each held just before it was zeroed, and whether it was all
// zeros afterwards. Linking this in gives os/protect.cpp's release hook its
// definition; one recorder at a time.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class SecretRecorder {
 public:
  SecretRecorder();
  ~SecretRecorder();
  SecretRecorder(const SecretRecorder&) = delete;
  SecretRecorder& operator=(const SecretRecorder&) = delete;

  // How many released buffers held `text`.
  int released_holding(std::string_view text);
  bool all_zeroed();
  std::size_t released() const;

  void record(std::string_view bytes, bool zeroed);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> held_;
  bool zeroed_ = true;
};

// The recorder now watching, if any.
SecretRecorder* current_secret_recorder();

}  // namespace test_support

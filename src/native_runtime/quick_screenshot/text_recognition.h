#pragma once
// Text recognition as quick screenshot calls it ("ocr"); the application
// wires in the local models' recognitions. The recording stand-in, for tests
// without models, keeps each request while it runs (for the cancel of a
// capture's requests to find it), forgets it when it is answered, and answers
// "ocr:not-installed".
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "payload/json_fwd.h"

namespace native_runtime::quick_screenshot {

inline constexpr std::string_view kOcrNotInstalled = "ocr:not-installed";

class TextRecognition {
 public:
  virtual ~TextRecognition() = default;
  // The recognition result as the engine gives it.
  virtual base::Result<payload::Json> run(const std::vector<std::uint8_t>& png, std::string_view caller,
                                          const std::string& source) = 0;
  // Stops the running requests of the window.
  virtual void cancel_window_requests(std::string_view label) = 0;
};

class RecordingTextRecognition final : public TextRecognition {
 public:
  struct Request {
    std::string caller;
    std::string source;
    std::size_t png_bytes = 0;
    bool cancelled = false;
    std::uint64_t id = 0;
  };
  base::Result<payload::Json> run(const std::vector<std::uint8_t>& png, std::string_view caller,
                                  const std::string& source) override;
  void cancel_window_requests(std::string_view label) override;
  // The requests running now.
  std::vector<Request> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::uint64_t last_id_ = 0;
};

}  // namespace native_runtime::quick_screenshot

/*
 * Keeps a list of running requests under one mutex and answers each with the same failure, without
 * looking at the picture.
 */
#include "native_runtime/quick_screenshot/text_recognition.h"

#include "payload/json.h"

namespace native_runtime::quick_screenshot {

base::Result<payload::Json> RecordingTextRecognition::run(const std::vector<std::uint8_t>& png,
                                                         std::string_view caller, const std::string& source) {
  std::uint64_t id = 0;
  {
    // The lock ends with this block, so a cancel can get in before the request is removed.
    std::lock_guard lock(mutex_);
    id = ++last_id_;
    requests_.push_back({std::string(caller), source, png.size(), false, id});
  }
  // A finished request is forgotten, so a long run keeps nothing of its answers.
  std::lock_guard lock(mutex_);
  // Matched by id, since caller and source may repeat.
  std::erase_if(requests_, [id](const Request& request) { return request.id == id; });
  return base::fail(std::string(kOcrNotInstalled));
}

void RecordingTextRecognition::cancel_window_requests(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (auto& request : requests_) {
    // Only marks the entry; `run` doesn't read the mark.
    if (request.caller == label) request.cancelled = true;
  }
}

std::vector<RecordingTextRecognition::Request> RecordingTextRecognition::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace native_runtime::quick_screenshot

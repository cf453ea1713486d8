#pragma once
// What a media command emitted: every event's name and JSON payload, in the
// order they came, from whichever thread sent them.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_runtime/core/conversion/convert_progress.h"

namespace media_test {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  std::string text;  // the payload as sent
};

class EventRecorder {
 public:
  native_runtime::core::conversion::EmitEvent emitter() {
    return [this](std::string_view name, std::string_view payload) -> base::Status {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), nlohmann::json::parse(payload), std::string(payload)});
      return base::ok();
    };
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads of one event name.
  std::vector<nlohmann::json> payloads(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (const auto& event : events()) {
      if (event.name == name) out.push_back(event.payload);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace media_test

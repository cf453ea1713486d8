#pragma once
// What the file_search command suites share: waiting for a condition that
// the service's threads make true, and the shape of an error answer.
#include <chrono>
#include <string_view>
#include <thread>

#include "payload/json.h"

namespace file_search_probe {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline payload::Json error_of(std::string_view text) { return payload::Json{{"error", text}}; }

}  // namespace file_search_probe

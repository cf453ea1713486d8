#pragma once
// What the file_search command suites share: waiting for a condition that
// the service's threads make true, and the shape of an error answer.
#include <chrono>
#include <string_view>
#include <thread>

#include "payload/json.h"
#include "support/eventually.h"

namespace file_search_probe {

using test_support::eventually;

inline payload::Json error_of(std::string_view text) { return payload::Json{{"error", text}}; }

}  // namespace file_search_probe

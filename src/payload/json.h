#pragma once
// The DOM used for command arguments, run-time built payloads and untyped
// values. Objects keep their keys in ascending byte order.
#include <nlohmann/json.hpp>

namespace payload {
using Json = nlohmann::json;
}

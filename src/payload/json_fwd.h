#pragma once
// The DOM type by name only, for headers that pass it along without using it.
#include <nlohmann/json_fwd.hpp>

namespace payload {
using Json = nlohmann::json;
}

#pragma once
#include <string_view>

namespace shell {

// Event names hold only ASCII letters, digits and "-", "/", ":", "_"; an empty
// name is refused as well.
bool is_valid_event_name(std::string_view name);

}  // namespace shell

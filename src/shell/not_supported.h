#pragma once
#include <string>
#include <string_view>

namespace shell {

// "`OPERATION` is not supported by this shell": the answer of an operation a
// backend does not offer.
std::string not_supported_text(std::string_view operation);

}  // namespace shell

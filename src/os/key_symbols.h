#pragma once
// The X11 key symbols of the keys shortcuts name, by their code value in the
// UI Events KeyboardEvent code standard ("KeyA", "F12", "NumpadAdd").
#include <cstdint>
#include <optional>
#include <string_view>

namespace os {

std::optional<std::uint32_t> key_symbol_for_code(std::string_view code);

}  // namespace os

#pragma once
// Standard Base64 (with padding) for the probe's raw bodies and binary answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipc_probe {

std::string base64_encode(const std::vector<std::uint8_t>& bytes);
// Nothing when the text is not padded standard Base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace ipc_probe

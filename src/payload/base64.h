#pragma once
// Base64 in the two alphabets the program exchanges: standard with "=" padding
// and URL-safe without padding. Decoding is canonical: only the text an
// encoder would write is accepted (exact padding, zero trailing bits).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace payload {

std::string encode_base64_standard(std::span<const std::uint8_t> bytes);
std::string encode_base64_url_unpadded(std::span<const std::uint8_t> bytes);

// None when the text is not the canonical encoding of some bytes.
std::optional<std::vector<std::uint8_t>> decode_base64_standard(std::string_view text);
std::optional<std::vector<std::uint8_t>> decode_base64_url_unpadded(std::string_view text);

}  // namespace payload

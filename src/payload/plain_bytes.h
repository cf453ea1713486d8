#pragma once
// The byte arrays of write, chunk and page commands, read without a call per
// element: "[" then integers of one to three digits without leading zeros,
// separated by single commas, then "]", with no white space. Anything else is
// left to the element-by-element reader, which gives the exact failure texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace payload {

// Scans and decodes a byte array in one go, a piece at a time; the index after
// its ']', or none when the text is not a plain byte array (then `out` holds
// nothing useful). With `out` null the array is only checked.
std::optional<std::size_t> read_plain_array(std::string_view text, std::size_t open, std::vector<std::uint8_t>* out);

// Which scanner the processor runs: "avx2", "sse4.2" or "scalar".
std::string_view plain_array_scanner();
// Forces the scalar scanner and decoder, for tests that compare the roads.
void use_scalar_plain_array_scanner(bool scalar);

}  // namespace payload

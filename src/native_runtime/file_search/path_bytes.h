#pragma once
// Paths as the index and the worker requests carry them: UTF-16LE bytes.
#include <cstdint>
#include <string_view>
#include <vector>

namespace native_runtime::file_search {

// UTF-16 code units of `text`, low byte first, no byte-order mark.
std::vector<std::uint8_t> encode_utf16le_bytes(std::string_view text);

}  // namespace native_runtime::file_search

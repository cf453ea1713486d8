#pragma once
// Keys drawn from the system's random source: result-set tickets and the
// names of the settings file's temporary siblings.
#include <cstddef>
#include <optional>
#include <string>

namespace native_runtime::file_search {

// `bytes` random bytes as lower-case hexadecimal digits, first byte first;
// none when the system's random source fails.
std::optional<std::string> random_hex_key(std::size_t bytes);

}  // namespace native_runtime::file_search

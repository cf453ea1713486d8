#pragma once
// Random bytes for keys, nonces, tokens and unguessable names, all from one
// source: the kernel's generator through getrandom(2), which blocks only
// until the generator is first seeded.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "os/env.h"

namespace os {

// Fills every byte, across interruptions and short reads.
OsStatus fill_random(std::span<std::uint8_t> bytes);

// `count` random bytes as 2 * count lower-case hexadecimal digits.
OsResult<std::string> random_hex(std::size_t count);

}  // namespace os

#pragma once
// The one protect/unprotect operation of the program: bytes bound to the
// current user (os::protect_data, with the key folder of the caller's Env),
// with the error codes its callers map.
// The protected AI key uses it here; clipboard history uses it for the key of
// its own database.
#include <cstdint>
#include <span>

#include "base/result.h"
#include "os/protect.h"

namespace native_runtime::core::protected_key {

enum class ProtectDirection { Protect, Unprotect };

inline constexpr std::uint64_t kMaxTransformBytes = 0xFFFF'FFFFull;  // under 4 GiB

// "protected-data:size" for 2^32 bytes or more, before anything else.
base::Status check_transform_size(std::uint64_t size);

// A fresh buffer, never empty. "protected-data:size"; "protected-data:failed"
// when the layer below fails (a blob of another user, a changed blob, no key);
// "protected-data:empty" when it succeeds with no bytes. The input is not
// changed; the caller zeroes its own copies.
base::Result<os::SecretBytes> dpapi_transform(const os::Env& env, std::span<const std::uint8_t> input,
                                              ProtectDirection direction);

}  // namespace native_runtime::core::protected_key

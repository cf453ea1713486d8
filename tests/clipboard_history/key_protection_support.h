#pragma once
// The history key's protection as the program hands it in: the one
// protect/unprotect operation bound to the current user.
#include <memory>

#include "clipboard_history/history_key.h"
#include "native_runtime/core/protected_key/protected_data.h"

namespace clipboard_test {

class UserKeyProtection final : public clipboard_history::KeyProtection {
 public:
  base::Result<os::SecretBytes> protect(const os::Env& env, std::span<const std::uint8_t> bytes) const override {
    return native_runtime::core::protected_key::dpapi_transform(
        env, bytes, native_runtime::core::protected_key::ProtectDirection::Protect);
  }
  base::Result<os::SecretBytes> unprotect(const os::Env& env, std::span<const std::uint8_t> blob) const override {
    return native_runtime::core::protected_key::dpapi_transform(
        env, blob, native_runtime::core::protected_key::ProtectDirection::Unprotect);
  }
};

inline std::shared_ptr<const clipboard_history::KeyProtection> user_key_protection() {
  static const auto protection = std::make_shared<const UserKeyProtection>();
  return protection;
}

}  // namespace clipboard_test

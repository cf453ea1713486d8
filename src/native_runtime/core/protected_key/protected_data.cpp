#include "native_runtime/core/protected_key/protected_data.h"

namespace native_runtime::core::protected_key {

base::Status check_transform_size(std::uint64_t size) {
  if (size > kMaxTransformBytes) return base::fail("protected-data:size");
  return base::ok();
}

base::Result<os::SecretBytes> dpapi_transform(const os::Env& env, std::span<const std::uint8_t> input,
                                              ProtectDirection direction) {
  if (auto size = check_transform_size(input.size()); !size) return base::fail(size.error());
  // The reason of a failure is dropped: it never helps the caller and must
  // not leak into texts that reach the page.
  auto output = direction == ProtectDirection::Protect ? os::protect_data(env, input) : os::unprotect_data(env, input);
  if (!output) return base::fail("protected-data:failed");
  if (output->empty()) return base::fail("protected-data:empty");
  return output;
}

}  // namespace native_runtime::core::protected_key

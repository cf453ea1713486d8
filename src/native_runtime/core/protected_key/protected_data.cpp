#include "native_runtime/core/protected_key/protected_data.h"

namespace native_runtime::core::protected_key {

base::Status check_transform_size(std::uint64_t size) {
  if (size > kMaxTransformBytes) return base::fail("protected-data:size");
  return base::ok();
}

namespace {

// The reason of a failure is dropped: it never helps the caller and must not
// leak into texts that reach the page.
base::Result<os::SecretBytes> transform_result(base::Result<os::SecretBytes> output) {
  if (!output) return base::fail("protected-data:failed");
  if (output->empty()) return base::fail("protected-data:empty");
  return output;
}

}  // namespace

base::Result<os::SecretBytes> dpapi_transform(std::span<const std::uint8_t> input, ProtectDirection direction) {
  if (auto size = check_transform_size(input.size()); !size) return base::fail(size.error());
  return transform_result(direction == ProtectDirection::Protect ? os::protect_data(input)
                                                                 : os::unprotect_data(input));
}

base::Result<os::SecretBytes> dpapi_transform(const os::Env& env, std::span<const std::uint8_t> input,
                                              ProtectDirection direction) {
  if (auto size = check_transform_size(input.size()); !size) return base::fail(size.error());
  return transform_result(direction == ProtectDirection::Protect ? os::protect_data(env, input)
                                                                 : os::unprotect_data(env, input));
}

}  // namespace native_runtime::core::protected_key

// Bodies of the legacy RSA operation: rsa_legacy_operation, on the blocking pool.
#include "native_runtime/core/rsa_legacy/rsa_legacy.h"

#include "app/ipc/bodies/desktop_services.h"
#include "app/ipc/blocking.h"
#include "base/runtime.h"
#include "os/protect.h"

namespace app::ipc::bodies {

namespace rsa = ::native_runtime::core::rsa_legacy;

base::Result<std::string> rsa_legacy_operation(const std::string& operation, std::string input,
                                               const rsa::RsaLegacyKeyComponents& key) {
  // The job holds references only: the text it zeroes is this one.
  auto outcome = run_on_blocking_pool(base::Runtime::global(), [&] {
    return rsa::run_rsa_legacy_operation(operation, input, key);
  });
  os::cleanse(input);
  if (!outcome) return base::fail("crypto:rsa-worker-failed");
  return std::move(*outcome);
}

}  // namespace app::ipc::bodies

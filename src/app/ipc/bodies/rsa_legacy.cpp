// Bodies of the legacy RSA operation: rsa_legacy_operation.
// None is built yet: each answers "Command NAME is not built yet".
#include "app/ipc/bodies/desktop_services.h"

PLOVARIX_NOT_BUILT_YET("rsa_legacy_operation")

namespace app::ipc::bodies {

base::Result<std::string> rsa_legacy_operation(const std::string&, const std::string&,
                                               const args::RsaLegacyKeyComponents&) {
  return not_built("rsa_legacy_operation");
}

}  // namespace app::ipc::bodies

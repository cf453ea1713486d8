/*
 * Passes the cancel request straight on to the download flags, keeping no state here.
 */
#include "native_runtime/dependencies/cancel.h"

#include "platform/dependency_download/cancel_flags.h"

namespace native_runtime::dependencies {

void cancel_dependency_downloads() { platform::dependency_download::cancel_all_dependency_downloads(); }

}  // namespace native_runtime::dependencies

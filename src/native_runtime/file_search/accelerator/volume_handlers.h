#pragma once
// The service's request handlers: scans and journal catch-ups of the NTFS
// volumes mounted on this machine.
#include "native_runtime/file_search/accelerator/server.h"

namespace native_runtime::file_search::accelerator {

ServerHandlers volume_handlers();

}  // namespace native_runtime::file_search::accelerator

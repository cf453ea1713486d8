#pragma once
// The system tool commands' seam, set by name (base/seams.h).
#include "base/seams.h"
#include "native_runtime/system/large_files/large_file_scan.h"

namespace app::ipc::bodies {

// The large-file scans of this process run with these hooks.
inline void set_large_file_scan_hooks_for_testing(::native_runtime::system::large_files::LargeFileScanHooks hooks) {
  base::replace_seam<::native_runtime::system::large_files::LargeFileScanHooks>("system-tools.large-file-scan-hooks",
                                                                               std::move(hooks));
}

}  // namespace app::ipc::bodies

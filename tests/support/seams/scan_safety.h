#pragma once
// The scan path checks' seam, set by name (base/seams.h).
#include <optional>
#include <utility>

#include "base/seams.h"

namespace native_runtime::core::scan_safety {

// From now on every canonicalisation, or every metadata read of a canonical
// path, of the checks fails with the errno given (none: works).
inline void set_resolve_failures_for_testing(std::optional<int> canonical_error, std::optional<int> metadata_error) {
  base::replace_seam<std::pair<int, int>>("scan-safety.resolve-failures",
                                          std::pair{canonical_error.value_or(0), metadata_error.value_or(0)});
}

}  // namespace native_runtime::core::scan_safety

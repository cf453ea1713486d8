#pragma once
// The PDF enhance finalize's seams, set by name (base/seams.h).
#include <optional>

#include "base/seams.h"

namespace native_runtime::pdf::enhance {

// The PDF enhancement's moves into place fail with this errno from now on
// (none: they move again).
inline void set_enhance_move_failure_for_testing(std::optional<int> error) {
  base::replace_seam<int>("pdf-enhance.move-failure", error.value_or(0));
}

}  // namespace native_runtime::pdf::enhance

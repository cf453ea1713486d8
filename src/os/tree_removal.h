#pragma once
// Removing a whole tree inside a folder held open, when the caller must know
// whether it all went and, if not, why.
#include <string_view>

#include "os/env.h"

namespace os {

// Removes `name` in `folder` with everything below it, never following a
// link. Nothing there is success; otherwise the first failed call's error,
// after the rest was still tried (what cannot be removed stays).
OsStatus remove_tree_reporting(Folder& folder, std::string_view name);

}  // namespace os

#pragma once
// The permission bits of a folder held open. Folder has no call for them, so
// the folder is reached again through its present location, and changed only
// when what is found there is the folder held open.
#include <cstdint>

#include "os/env.h"

namespace os {

// Gives `folder` exactly `mode` (permission bits), whatever the umask.
// ENOENT when the folder is gone or another one stands where it was.
OsStatus set_folder_mode(Folder& folder, std::uint32_t mode);

}  // namespace os

#pragma once
// The program the service host runs: a link of an installed copy in a
// folder of its own beside the installations, so that removing one user's
// installation leaves the host's program in place; it goes with the last
// installation, together with the host's unit.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "native_runtime/file_search/accelerator/install_layout.h"

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kHostProgramFolderName = "ServiceHost";

// root/ServiceHost/<the copy's name>, linked to `installed_copy` (replacing
// an earlier one of that name). "file-search:service-security" for a linked
// or foreign folder, "file-search:service-install" otherwise.
base::Result<std::filesystem::path> link_host_program(const std::filesystem::path& root,
                                                      const std::filesystem::path& installed_copy);

// Whether a folder of the root holds an installation's owner record; a root
// that cannot be listed counts as holding one.
bool installation_remains(const std::filesystem::path& root);

// When no installation folder is left under the root: the host's unit is
// retired and its program folder removed. Failures are ignored, as for the
// rest of a removal's clearing up.
void retire_unused_host(const InstallSettings& settings, const std::filesystem::path& root);

}  // namespace native_runtime::file_search::accelerator

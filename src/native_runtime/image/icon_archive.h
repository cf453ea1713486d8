#pragma once
// The end of an icon archive write session: publishing the uploaded ZIP under
// a unique name in the chosen folder, or throwing it away. Both take the
// session out of the table first, so a second call for one id finds nothing.
#include <cstdint>
#include <string>

#include "base/result.h"

namespace native_runtime::core::file_commands {
class OutputSessions;
}

namespace native_runtime::image {

inline constexpr int kIconArchiveNameAttempts = 10'000;

// The published path in display form. The partial file is gone afterwards
// whatever the outcome; on success the archive lives on under its new name.
base::Result<std::string> finalize_icon_archive_write(core::file_commands::OutputSessions& sessions,
                                                      std::uint64_t session_id);
base::Status discard_icon_archive_write(core::file_commands::OutputSessions& sessions, std::uint64_t session_id);

}  // namespace native_runtime::image

#pragma once
// The files an image tool leaves in its output folder: new files that never
// replace or follow anything already at their name, free final names, and
// publication by hard link, which never replaces an existing file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::image {

// folder/{stem}{extension}, else folder/{stem}_{n}{extension} for the first
// n = 1, 2, … at which nothing exists (a dangling link counts as something).
// Not reserved: publish_image_output refuses a name taken meanwhile.
std::filesystem::path unique_output_path(os::Env& env, const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view extension);

// Links `final_path` to the finished temporary file, never replacing
// anything, then removes the temporary name (a failure of that is ignored).
// On failure "Cannot publish image output: …" and the temporary stays.
base::Status publish_image_output(os::Env& env, const std::filesystem::path& temporary,
                                  const std::filesystem::path& final_path);

// A new file holding `bytes`, created only where nothing exists (a link there
// is refused, not followed), written whole and closed. A partial file is
// removed again, so the file exists exactly when this succeeds. The error is
// the system's text.
base::Status write_new_file(os::Env& env, const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace native_runtime::image

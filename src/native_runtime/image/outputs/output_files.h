#pragma once
// The files an image tool leaves in its output folder: new files that never
// replace or follow anything already at their name, free final names, and
// publication without replacing an existing file. Everything goes through
// the open output folder, never through its path.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/outputs.h"

namespace native_runtime::image {

// Outputs are the user's own files: readable as the user's umask allows.
inline constexpr std::uint32_t kOutputMode = 0666;

// {stem}{extension}, else {stem}_{n}{extension} for the first n = 1, 2, …
// at which nothing exists in `folder` (a dangling link counts as something).
// Not reserved: publish_image_output refuses a name taken meanwhile.
std::string unique_output_name(os::Folder& folder, std::string_view stem, std::string_view extension);

// Publishes the finished staged file as `final_name`, never replacing
// anything, then removes the hidden name (a failure of that is ignored).
// On failure "Cannot publish image output: …" and the staged file stays.
base::Status publish_image_output(os::StagedFile& staged, std::string_view final_name);

// The staged file, created new (a link at its name is refused, not
// followed), holding `bytes`, written whole and closed. A partial file is
// removed again, so the file exists exactly when this succeeds. The error is
// the system's text.
base::Status write_new_file(os::StagedFile& staged, std::span<const std::uint8_t> bytes,
                            std::uint32_t mode = kOutputMode);

// Why a write into the folder of `staged` failed, to append to a tool's own
// code: os::output_fault_detail of `error` for where that folder is now.
std::string staged_write_fault(const os::StagedFile& staged, int error, std::uint64_t needed_bytes);

}  // namespace native_runtime::image

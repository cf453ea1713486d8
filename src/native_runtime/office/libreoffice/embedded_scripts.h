#pragma once
// The conversion scripts that run in LibreOffice's Python, compiled in byte
// for byte from the scripts/ folder, and written into a run's private work
// folder before each run: each as a new file (never over anything, never
// through a link), owner-only, flushed to the disk.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::office {

struct EmbeddedScript {
  std::string_view name;  // the file name, "word-to-pdf.py"
  std::string_view text;
};

// Every script of src/native_runtime/office/scripts/, in name order.
std::span<const EmbeddedScript> embedded_scripts();

std::optional<std::string_view> embedded_script_text(std::string_view name);

// `text` as the new file `name` of `folder`: created exclusively without
// following a link, mode 0600, written whole and synced; nothing is left
// behind on a failure. The system's text on failure.
base::Status write_script_file(os::Env& env, const std::filesystem::path& folder, std::string_view name,
                               std::string_view text);

// The embedded script `name` written that way; "no embedded script <name>"
// for a name the program does not carry.
base::Status write_embedded_script(os::Env& env, const std::filesystem::path& folder, std::string_view name);

}  // namespace native_runtime::office

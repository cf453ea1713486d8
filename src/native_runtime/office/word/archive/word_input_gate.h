#pragma once
// The gate every Word input file and every archive passes before it is read:
// the right extension, an absolute path with no link anywhere on it (the file
// and each folder above it, looked at without following links), a regular
// file of 1 byte to 50 MiB. Mount points are ordinary folders here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::office::word {

inline constexpr std::uint64_t kMaxWordInputBytes = 52428800;

// The canonical path, or "word-render:invalid-extension" (`archive`: not
// .zip; otherwise not .doc or .docx), "word-render:invalid-input" or
// "word-render:input-too-large".
base::Result<std::filesystem::path> open_word_input(os::Env& env, std::string_view path, bool archive);

// What the walk from a path up to the root found, each name looked at
// without following a link.
enum class AncestorWalk { Clear, Unreadable, Link };
AncestorWalk walk_ancestors(os::Env& env, const std::filesystem::path& path);

// The ASCII lower-cased extension of the path's last name when it is UTF-8;
// none when there is none ("x", ".docx") or it is not UTF-8.
std::optional<std::string> lower_extension(std::string_view path);

}  // namespace native_runtime::office::word

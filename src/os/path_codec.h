#pragma once
// The path model of file search. Paths are POSIX byte strings split into
// components at "/" only. Where the index stores or sends a path as UTF-16LE
// bytes (database blobs, scope-policy entries, volume identities, worker and
// accelerator messages), the bytes read as UTF-8 become UTF-16 units and each
// byte of an invalid sequence travels as the lone surrogate U+DC00 + byte, so
// every path comes back byte for byte. Texts shown to the user (entry names,
// parents, status roots) replace invalid bytes with U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace os {

// The UTF-16LE bytes of a path, no terminator.
std::vector<std::uint8_t> encode_path_bytes(std::string_view path);
std::string encode_path_blob(std::string_view path);
// The same into `out`, reusing its room (one per row of a batch).
void encode_path_bytes_into(std::string_view path, std::vector<std::uint8_t>& out);
// The path of UTF-16LE bytes; an odd length is damaged ("file-search:cache").
base::Result<std::string> decode_path_bytes(std::string_view bytes);

// The path as text for display.
std::string path_display_text(std::string_view path);

// The last component; none when the path ends in "/" or is empty.
std::optional<std::string_view> path_file_name(std::string_view path);
// The path before the last component without the separators in between ("/"
// for a component of the root); none for a path without "/" or without a
// file name.
std::optional<std::string_view> path_parent(std::string_view path);

bool path_is_absolute(std::string_view path);
// Whether a component is "..".
bool path_has_parent_component(std::string_view path);
// Whether `folder`'s components are the leading components of `path` (a path
// lies under itself); "/data2/x" does not lie under "/data", and nothing
// lies under an empty folder.
bool path_lies_under(std::string_view path, std::string_view folder);

}  // namespace os

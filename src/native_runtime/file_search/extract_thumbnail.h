#pragma once
// The thumbnail of a found file, made inside the file-system worker child.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace native_runtime::file_search {

// The encoded thumbnail image, or none when the file gets no thumbnail.
// "file-search:forbidden" when the path is the root or lies outside it.
base::Result<std::optional<std::vector<std::uint8_t>>> extract_thumbnail(std::string_view path,
                                                                         std::string_view root);

}  // namespace native_runtime::file_search

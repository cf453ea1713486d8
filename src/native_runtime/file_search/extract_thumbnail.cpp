#include "native_runtime/file_search/extract_thumbnail.h"

#include "native_runtime/file_search/worker_path.h"

namespace native_runtime::file_search {

// No file gets a thumbnail yet: the image maker has not been built.
base::Result<std::optional<std::vector<std::uint8_t>>> extract_thumbnail(std::string_view path,
                                                                         std::string_view root) {
  if (!path_lies_below(path, root)) {
    return base::fail("file-search:forbidden");
  }
  return std::optional<std::vector<std::uint8_t>>{};
}

}  // namespace native_runtime::file_search

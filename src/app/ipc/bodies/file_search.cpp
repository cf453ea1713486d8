// Bodies of file search, and its managed state, created empty.
#include "app/ipc/bodies/file_search.h"

PLOVARIX_NOT_BUILT_YET("file_search")

namespace native_runtime::file_search {
// Stand-in until its service lands.
struct FileSearchState {};
}  // namespace native_runtime::file_search

namespace app::ipc::bodies {

std::shared_ptr<::native_runtime::file_search::FileSearchState> make_file_search_state() {
  return std::make_shared<::native_runtime::file_search::FileSearchState>();
}

base::Result<payload::Json> file_search(shell::AppHandle&, const CallingWindow&, const payload::Json&) {
  return not_built("file_search");
}

}  // namespace app::ipc::bodies

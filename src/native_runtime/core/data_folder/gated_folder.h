#pragma once
// An output folder the front end named, opened the one safe way: the path
// gate on the text, then a walk from the root that follows no link (making
// the missing folders when asked), then the gate again on where the opened
// folder really is. Every write goes through the open folder afterwards, so
// a link swapped in for the folder or any folder above it cannot redirect
// them into a place the gate refuses.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::core::data_folder {

struct GatedFolder {
  std::shared_ptr<os::Folder> folder;
  // Where it was when opened (canonical), for answers and names.
  std::filesystem::path path;
};

enum class GatedFolderStep {
  Gate,       // the gate refused the text or the opened folder: `text` is its refusal
  Open,       // a folder on the way could not be opened or made: `code` is the errno
  NotFolder,  // the last name holds something other than a folder
  Locate,     // the opened folder's location could not be read: `code`
};

struct GatedFolderError {
  GatedFolderStep step;
  std::string text;
  int code = 0;
};

// `text` as the caller received it; `create` makes the missing folders.
std::expected<GatedFolder, GatedFolderError> open_gated_folder(os::Env& env, std::string_view text, bool create);

// The folder of `path`'s last name (a file about to be written), opened the
// same way, and that last name.
struct GatedParent {
  GatedFolder parent;
  std::string name;
};
std::expected<GatedParent, GatedFolderError> open_gated_parent(os::Env& env, std::string_view path, bool create);

}  // namespace native_runtime::core::data_folder

/*
 * Removes a tree depth first through open folder handles, carrying on past failures and keeping
 * the first error to return.
 */
#include "os/tree_removal.h"

#include <cerrno>

namespace os {

OsStatus remove_tree_reporting(Folder& folder, std::string_view name) {
  auto info = folder.file_info(name, Follow::No);
  if (!info) return info.error().code == ENOENT ? OsStatus{} : OsStatus(std::unexpected(info.error()));
  if (info->kind != FileKind::Directory) return folder.remove(name);
  auto inside = folder.open_folder(name, false);
  if (!inside) return std::unexpected(inside.error());
  auto names = (*inside)->list();
  if (!names) return std::unexpected(names.error());
  OsStatus first;
  for (const auto& each : *names) {
    auto removed = remove_tree_reporting(**inside, each);
    if (!removed && first) first = std::move(removed);
  }
  // A folder with something left inside cannot be removed; trying would only add an error that
  // hides the real cause.
  if (!first) return first;
  return folder.remove_folder(name);
}

}  // namespace os

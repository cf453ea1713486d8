/*
 * Opens a folder for writing in three steps: the gate resolves the text, the folder is opened at
 * the resolved path without following links, and the gate judges the location the open folder
 * reports. Both public functions share the last two steps through one helper. For a file, the
 * parent folder is opened and the file name is handed back beside it. Each failure carries the
 * step it came from, with either the gate's text or an errno.
 */
#include "native_runtime/core/data_folder/gated_folder.h"

#include <cerrno>

#include "native_runtime/core/data_folder/path_gate.h"

namespace native_runtime::core::data_folder {

namespace {

namespace fs = std::filesystem;

std::unexpected<GatedFolderError> refused(std::string text) {
  return std::unexpected(GatedFolderError{GatedFolderStep::Gate, std::move(text), 0});
}

std::expected<GatedFolder, GatedFolderError> open_resolved(os::Env& env, const fs::path& resolved, bool create) {
  auto opened = env.open_folder(resolved, {.create = create, .follow = os::Follow::No});
  if (!opened) {
    const int code = opened.error().code;
    if (code == ENOTDIR) {
      // Which name is in the way decides the message: the folder's own name
      // holding a file, or a name above it.
      auto last = env.file_info(resolved, os::Follow::No);
      // A link as the last name, or a failed lookup, falls through to the Open step; only a plain
      // file or other non-folder there gives NotFolder.
      if (last && last->kind != os::FileKind::Directory && last->kind != os::FileKind::Symlink) {
        return std::unexpected(GatedFolderError{GatedFolderStep::NotFolder, {}, code});
      }
    }
    return std::unexpected(GatedFolderError{GatedFolderStep::Open, {}, code});
  }
  std::shared_ptr<os::Folder> folder = std::move(*opened);
  // Asked of the open folder and not taken from `resolved`, since names on the way may have
  // changed between the first gate check and the opening.
  auto location = folder->location();
  if (!location) return std::unexpected(GatedFolderError{GatedFolderStep::Locate, {}, location.error().code});
  if (auto allowed = ensure_path_allowed(env, location->native()); !allowed) return refused(allowed.error());
  return GatedFolder{std::move(folder), std::move(*location)};
}

}  // namespace

std::expected<GatedFolder, GatedFolderError> open_gated_folder(os::Env& env, std::string_view text, bool create) {
  auto resolved = ensure_path_allowed_resolved(env, text);
  if (!resolved) return refused(resolved.error());
  return open_resolved(env, *resolved, create);
}

std::expected<GatedParent, GatedFolderError> open_gated_parent(os::Env& env, std::string_view path, bool create) {
  auto resolved = ensure_path_allowed_resolved(env, path);
  if (!resolved) return refused(resolved.error());
  // Taken from the resolved path, so for "Documents/a.txt" linking to "Downloads/b.txt" the name
  // is "b.txt" and the parent is Downloads. The root has no last name and is turned away below.
  const std::string name = resolved->filename().native();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(GatedFolderError{GatedFolderStep::NotFolder, {}, EISDIR});
  }
  auto parent = open_resolved(env, resolved->parent_path(), create);
  if (!parent) return std::unexpected(parent.error());
  // The file's own name is judged too: some names are refused in any folder.
  if (auto allowed = ensure_path_allowed(env, (parent->path / name).native()); !allowed) return refused(allowed.error());
  return GatedParent{std::move(*parent), name};
}

}  // namespace native_runtime::core::data_folder

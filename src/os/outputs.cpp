#include "os/outputs.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "os/files.h"

namespace os {

namespace {

constexpr std::size_t kCopyPiece = 256 * 1024;

// The answers of link(2) on a file system that has no hard links.
bool no_links_here(int code) { return code == EPERM || code == EOPNOTSUPP || code == EXDEV || code == EMLINK; }

}  // namespace

OsStatus copy_no_replace(Folder& from_folder, std::string_view from, Folder& into, std::string_view to,
                         std::uint32_t mode, const std::function<bool()>& keep_going) {
  auto source = from_folder.open_file(from);
  if (!source) return std::unexpected(source.error());
  auto target = into.create_file(to, mode);
  if (!target) return std::unexpected(target.error());
  auto fail = [&](OsError error) -> OsStatus {
    base::ignore_result((*target)->close(), "cleanup; the failure is returned");
    base::ignore_result(into.remove(to), "cleanup; the failure is returned");
    return std::unexpected(error);
  };
  std::vector<char> piece(kCopyPiece);
  while (true) {
    if (keep_going && !keep_going()) return fail(OsError{ECANCELED});
    auto got = (*source)->read_some(piece);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    if (auto written = write_all(**target, std::string_view(piece.data(), *got)); !written) {
      return fail(written.error());
    }
  }
  if (auto synced = (*target)->sync(); !synced) return fail(synced.error());
  if (auto closed = (*target)->close(); !closed) {
    base::ignore_result(into.remove(to), "cleanup; the failure is returned");
    return std::unexpected(closed.error());
  }
  return {};
}

OsStatus copy_no_replace(Folder& folder, std::string_view from, std::string_view to,
                         const std::function<bool()>& keep_going) {
  auto info = folder.file_info(from, Follow::No);
  return copy_no_replace(folder, from, folder, to, info ? info->mode : 0644, keep_going);
}

OsResult<PublishedBy> publish_keeping_source(Folder& folder, std::string_view from, std::string_view to,
                                             const std::function<bool()>& keep_going) {
  auto linked = folder.link(from, folder, to);
  if (linked) return PublishedBy::Link;
  if (!no_links_here(linked.error().code)) return std::unexpected(linked.error());
  if (auto copied = copy_no_replace(folder, from, to, keep_going); !copied) return std::unexpected(copied.error());
  return PublishedBy::Copy;
}

OsResult<PublishedBy> publish_no_replace(Folder& folder, std::string_view from, std::string_view to,
                                         const std::function<bool()>& keep_going) {
  auto linked = folder.link(from, folder, to);
  if (linked) return PublishedBy::Link;
  if (!no_links_here(linked.error().code)) return std::unexpected(linked.error());
  auto renamed = folder.rename_no_replace(from, folder, to);
  if (renamed) return PublishedBy::Rename;
  if (renamed.error().code != EINVAL) return std::unexpected(renamed.error());
  if (auto copied = copy_no_replace(folder, from, to, keep_going); !copied) return std::unexpected(copied.error());
  return PublishedBy::Copy;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      owned_(std::exchange(other.owned_, false)),
      published_(other.published_),
      leftover_(other.leftover_) {}

StagedFile::~StagedFile() {
  if (owned_ && (!published_ || leftover_))
    base::ignore_result(folder_->remove(name_), "cleanup; the failure is returned");
}

OsResult<std::unique_ptr<WritableFile>> StagedFile::create(std::uint32_t mode) {
  auto file = folder_->create_file(name_, mode);
  if (file) owned_ = true;
  return file;
}

OsStatus StagedFile::publish(std::string_view to, const std::function<bool()>& keep_going) {
  auto published = publish_no_replace(*folder_, name_, to, keep_going);
  if (!published) return std::unexpected(published.error());
  published_ = true;
  if (*published != PublishedBy::Rename) leftover_ = !folder_->remove(name_);
  return {};
}

OsResult<std::string> StagedFile::publish_numbered(const std::function<std::string(unsigned)>& candidate,
                                                   unsigned last) {
  for (unsigned n = 0; n <= last; ++n) {
    std::string name = candidate(n);
    auto published = publish(name);
    if (published) return name;
    if (published.error().code != EEXIST) return std::unexpected(published.error());
  }
  return os_fail(EEXIST);
}

void StagedFile::discard() {
  if (!owned_ || published_) return;
  base::ignore_result(folder_->remove(name_), "cleanup; the failure is returned");
  owned_ = false;
}

OsStatus publish_folder_no_replace(Folder& folder, std::string_view from, std::string_view to) {
  auto renamed = folder.rename_no_replace(from, folder, to);
  if (renamed || renamed.error().code != EINVAL) return renamed;
  if (folder.file_info(to, Follow::No)) return os_fail(EEXIST);
  return folder.rename(from, folder, to);
}

std::expected<bool, SwapError> swap_into_place(Folder& folder, std::string_view staged, std::string_view name,
                                               std::string_view backup) {
  bool moved_aside = false;
  if (auto there = folder.file_info(name, Follow::No); there) {
    if (auto moved = publish_folder_no_replace(folder, name, backup); !moved) {
      return std::unexpected(SwapError{SwapStep::MoveAside, moved.error()});
    }
    moved_aside = true;
  } else if (there.error().code != ENOENT) {
    return std::unexpected(SwapError{SwapStep::MoveAside, there.error()});
  }
  if (auto placed = publish_folder_no_replace(folder, staged, name); !placed) {
    if (moved_aside)
      base::ignore_result(publish_folder_no_replace(folder, backup, name),
                          "the place failure is returned; what cannot move back stays under the backup name");
    return std::unexpected(SwapError{SwapStep::Place, placed.error()});
  }
  return moved_aside;
}

StagedFolder::~StagedFolder() {
  contents_.reset();
  if (created_ && !placed_) remove_tree(*parent_, name_);
}

OsStatus StagedFolder::create(std::uint32_t mode) {
  auto made = parent_->make_folder(name_, mode);
  if (!made) return std::unexpected(made.error());
  contents_ = std::move(*made);
  created_ = true;
  return {};
}

std::expected<bool, SwapError> StagedFolder::swap_into(std::string_view name, std::string_view backup) {
  auto swapped = swap_into_place(*parent_, name_, name, backup);
  if (swapped) placed_ = true;
  return swapped;
}

OsResult<std::unique_ptr<Folder>> open_private_folder(Env& env, const std::filesystem::path& path) {
  if (!path.is_absolute() || !path.has_filename()) return os_fail(EINVAL);
  // The deepest folder that is there, then the missing names made one by one.
  std::vector<std::string> missing{path.filename().native()};
  std::filesystem::path at = path.parent_path();
  OsResult<std::unique_ptr<Folder>> folder = os_fail(ENOENT);
  while (true) {
    folder = env.open_folder(at, {.follow = Follow::Yes});
    if (folder || folder.error().code != ENOENT || at == at.root_path()) break;
    missing.push_back(at.filename().native());
    at = at.parent_path();
  }
  if (!folder) return folder;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    auto next = (*folder)->make_folder(*name, 0700);
    if (!next && next.error().code == EEXIST) next = (*folder)->open_folder(*name, false);
    if (!next) return next;
    folder = std::move(next);
  }
  return folder;
}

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
  if (!first) return first;
  return folder.remove_folder(name);
}

void remove_tree(Folder& folder, std::string_view name) {
  base::ignore_result(remove_tree_reporting(folder, name), "what cannot be removed stays, as callers expect");
}

std::string answer_path(Env& env, const Folder& folder, std::string_view judged, std::string_view name) {
  auto join = [&](std::string base) {
    if (!base.empty() && base.back() != '/') base += '/';
    return base::utf8_lossy(base + std::string(name));
  };
  auto opened = folder.info();
  auto named = env.file_info(std::filesystem::path(std::string(judged)), Follow::Yes);
  if (opened && named && opened->device == named->device && opened->inode == named->inode) {
    return join(std::string(judged));
  }
  auto now = folder.location();
  if (!now) return join(std::string(judged));
  return join(now->native());
}

}  // namespace os

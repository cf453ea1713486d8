#include "os/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <vector>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/cores.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace os {
namespace {

// No IN_ACCESS, IN_OPEN or IN_CLOSE_NOWRITE: reading a file is no change.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;
// At most this many threads share the listing of a tree being watched.
constexpr unsigned kTreeThreads = 4;
// How long a move out waits for its move in before it counts as lone.
constexpr int kMovePairMillis = 10;

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool lies_under(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

std::string trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// A folder below a root that refuses us (not ours to read) or has gone, or
// that a link replaced meanwhile: skipped, the rest of the tree stays
// watched. Anything else (the watch limit, no memory, no descriptors) fails.
bool skippable(int error) {
  return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// A folder to enter: a real folder (no link) on the same mount.
bool same_mount_folder(int parent_fd, const char* name, std::uint64_t device) {
  struct statx info {};
  if (::statx(parent_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) return false;
  if (!S_ISDIR(info.stx_mode)) return false;
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT)) return false;
  return makedev(info.stx_dev_major, info.stx_dev_minor) == device;
}

}  // namespace

struct Watcher::State {
  WatchHandler handler;
  int inotify = -1;
  int wake = -1;
  std::thread thread;
  mutable std::mutex mutex;
  std::unordered_map<int, std::string> paths;  // watch -> folder
  std::map<std::string, int> watches;          // folder -> watch

  struct PendingMove {
    std::uint32_t cookie = 0;
    std::string path;
    bool folder = false;
  };
  std::optional<PendingMove> pending;

  ~State() {
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  // Watches one folder and lists the real folders in it on the same device
  // into `found`. 0 when watched, -1 when skipped (a folder below the root
  // that is not ours or went away), else the error.
  int watch_folder(const std::string& path, bool below, std::uint64_t device, std::vector<std::string>& found) {
    const int watch = ::inotify_add_watch(inotify, path.c_str(), kMask);
    if (watch < 0) {
      const int error = errno;
      return below && skippable(error) ? -1 : error;
    }
    {
      std::lock_guard lock(mutex);
      if (auto old = paths.find(watch); old != paths.end()) watches.erase(old->second);
      paths[watch] = path;
      watches[path] = watch;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    const int open_error = errno;
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      const int error = fd >= 0 ? errno : open_error;
      if (fd >= 0) ::close(fd);
      // Watched but not listed: its own entries are still followed.
      return below && skippable(error) ? -1 : error;
    }
    while (const dirent* item = ::readdir(dir)) {
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      if (item->d_type != DT_DIR && item->d_type != DT_UNKNOWN) continue;
      if (same_mount_folder(fd, item->d_name, device)) found.push_back(join(path, name));
    }
    ::closedir(dir);
    return 0;
  }

  // Watches `folder` and the folders below it, on up to `threads` threads
  // (a large tree's watches cost one listing of every folder, which the
  // threads share). A folder below it that is not ours to read, or that went
  // away meanwhile, is skipped and counted; the first other failure (the
  // root itself, the kernel's watch limit) is returned with the watches
  // placed so far kept (the caller decides).
  OsResult<std::size_t> add_tree(const std::string& folder, unsigned threads = 1) {
    struct stat top {};
    if (::lstat(folder.c_str(), &top) != 0) return os_fail(errno);
    const std::uint64_t device = top.st_dev;
    std::vector<std::string> stack;
    if (const int error = watch_folder(folder, false, device, stack); error > 0) return os_fail(error);
    std::size_t skipped = 0;
    if (threads <= 1 || stack.size() < 2) {
      while (!stack.empty()) {
        std::string path = std::move(stack.back());
        stack.pop_back();
        const int error = watch_folder(path, true, device, stack);
        if (error > 0) return os_fail(error);
        if (error < 0) ++skipped;
      }
      return skipped;
    }
    std::mutex queue_mutex;
    std::condition_variable changed;
    unsigned busy = 0;
    int failure = 0;
    const auto work = [&] {
      std::vector<std::string> found;
      std::unique_lock lock(queue_mutex);
      while (true) {
        changed.wait(lock, [&] { return failure != 0 || !stack.empty() || busy == 0; });
        if (failure != 0 || stack.empty()) break;
        std::string path = std::move(stack.back());
        stack.pop_back();
        ++busy;
        lock.unlock();
        found.clear();
        const int error = watch_folder(path, true, device, found);
        lock.lock();
        --busy;
        if (error > 0 && failure == 0) failure = error;
        if (error < 0) ++skipped;
        for (auto& next : found) stack.push_back(std::move(next));
        changed.notify_all();
      }
      changed.notify_all();
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads only take longer
      }
    }
    work();
    for (auto& helper : helpers) helper.join();
    if (failure != 0) return os_fail(failure);
    return skipped;
  }

  void remove_tree(std::string_view folder) {
    std::lock_guard lock(mutex);
    for (auto it = watches.lower_bound(std::string(folder)); it != watches.end() && it->first.starts_with(folder);) {
      if (!lies_under(it->first, folder)) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(inotify, it->second);
      paths.erase(it->second);
      it = watches.erase(it);
    }
  }

  void rename_tree(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = watches.lower_bound(from); it != watches.end() && it->first.starts_with(from);) {
      if (!lies_under(it->first, from)) {
        ++it;
        continue;
      }
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = watches.erase(it);
    }
    for (auto& [path, watch] : moved) {
      paths[watch] = path;
      watches[path] = watch;
    }
  }

  void deliver(std::vector<WatchItem>& items) {
    for (auto& item : items) handler(std::move(item));
    items.clear();
  }

  void flush_pending(std::vector<WatchItem>& out) {
    if (!pending) return;
    if (pending->folder) remove_tree(pending->path);
    out.push_back(WatchEvent{WatchChange::RenameFrom, {pending->path}});
    pending.reset();
  }

  // A new folder that is not ours to read is passed over like one found by
  // the walk; only a failure such as the watch limit loses changes.
  void add_new_folder(const std::string& path, std::vector<WatchItem>& out) {
    auto added = add_tree(path);
    if (!added && !skippable(added.error().code)) {
      out.push_back(WatchError{"cannot watch " + path + ": " + added.error().text()});
    }
  }

  void handle(const inotify_event& event, std::vector<WatchItem>& out) {
    if (event.mask & IN_Q_OVERFLOW) {
      flush_pending(out);
      WatchEvent lost;
      lost.rescan = true;
      out.push_back(std::move(lost));
      return;
    }
    std::string folder;
    bool root_of_tree = false;
    {
      std::lock_guard lock(mutex);
      auto found = paths.find(event.wd);
      if (found == paths.end()) return;
      folder = found->second;
      if (event.mask & IN_IGNORED) {
        watches.erase(folder);
        paths.erase(found);
        return;
      }
      const auto parent = folder.substr(0, folder.rfind('/'));
      root_of_tree = !watches.contains(parent.empty() ? "/" : parent);
    }
    const bool named = event.len > 0 && event.name[0] != '\0';
    const std::string path = named ? join(folder, event.name) : folder;
    const bool is_folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & IN_MOVED_TO) {
      if (pending && pending->cookie == event.cookie) {
        const PendingMove from = std::move(*pending);
        pending.reset();
        if (from.folder) rename_tree(from.path, path);
        out.push_back(WatchEvent{WatchChange::Rename, {from.path, path}});
        return;
      }
      flush_pending(out);
      if (is_folder) add_new_folder(path, out);
      out.push_back(WatchEvent{WatchChange::Create, {path}});
      return;
    }
    flush_pending(out);
    if (event.mask & IN_MOVED_FROM) {
      pending = PendingMove{event.cookie, path, is_folder};
      return;
    }
    if (event.mask & IN_CREATE) {
      if (is_folder) add_new_folder(path, out);
      out.push_back(WatchEvent{WatchChange::Create, {path}});
    } else if (event.mask & IN_DELETE) {
      out.push_back(WatchEvent{WatchChange::Remove, {path}});
    } else if (event.mask & IN_DELETE_SELF) {
      // Below a root the parent already reported the removal.
      if (root_of_tree) out.push_back(WatchEvent{WatchChange::Remove, {path}});
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      out.push_back(WatchEvent{WatchChange::Modify, {path}});
    }
  }

  void run() {
    alignas(inotify_event) char buffer[65536];
    std::vector<WatchItem> out;
    while (true) {
      pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, 2, pending ? kMovePairMillis : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        handler(WatchError{"poll failed: " + OsError{errno}.text()});
        return;
      }
      if (fds[1].revents) return;
      if (ready == 0) {
        flush_pending(out);
        deliver(out);
        continue;
      }
      const ssize_t length = ::read(inotify, buffer, sizeof buffer);
      if (length <= 0) {
        if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        handler(WatchError{"read failed: " + OsError{errno}.text()});
        return;
      }
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event, out);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      deliver(out);
    }
  }
};

Watcher::Watcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

OsResult<std::unique_ptr<Watcher>> Watcher::create(WatchHandler handler) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify < 0) return os_fail(errno);
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake < 0) return os_fail(errno);
  State* raw = state.get();
  try {
    state->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& error) {
    return os_fail(error.code().value());
  }
  return std::unique_ptr<Watcher>(new Watcher(std::move(state)));
}

Watcher::~Watcher() {
  const std::uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

OsResult<std::size_t> Watcher::watch_recursive(std::string_view root) {
  const std::string folder = trimmed(root);
  auto added = state_->add_tree(folder, std::min(kTreeThreads, base::usable_cores()));
  if (!added) state_->remove_tree(folder);
  return added;
}

OsStatus Watcher::unwatch(std::string_view root) {
  const std::string folder = trimmed(root);
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->watches.contains(folder)) return os_fail(ENOENT);
  }
  state_->remove_tree(folder);
  return {};
}

std::size_t Watcher::watch_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->watches.size();
}

}  // namespace os

#include "native_runtime/core/data_folder/path_resolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace native_runtime::core::data_folder {

namespace {

namespace fs = std::filesystem;

// The kernel's own limit on links followed during one lookup.
constexpr int kMaxLinkHops = 40;

void split_into(std::string_view text, std::deque<std::string>& queue, bool at_front) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('/', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) parts.emplace_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (at_front)
    queue.insert(queue.begin(), parts.begin(), parts.end());
  else
    queue.insert(queue.end(), parts.begin(), parts.end());
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  if (count == 0) return "/";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += parts[i];
  }
  return out;
}

std::string read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

base::Result<ResolvedPath> resolve_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return base::fail("Invalid path");
  const auto no_ancestor = [] { return base::fail("Invalid path: No existing ancestor"); };
  if (path.empty()) return no_ancestor();

  std::deque<std::string> queue;
  std::vector<std::string> parts;  // canonical components of the whole path
  std::size_t existing = 0;        // how many leading parts exist on disk
  if (path.front() != '/') {
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    if (error) return no_ancestor();
    split_into(cwd.native(), queue, false);
    // A relative path stands for nothing when its first name is missing:
    // the working folder alone is not an ancestor of the text.
    std::deque<std::string> own;
    split_into(path, own, false);
    if (!own.empty() && own.front() != "." && own.front() != "..") {
      struct stat info;
      if (::lstat((cwd / own.front()).c_str(), &info) != 0) return no_ancestor();
    }
    queue.insert(queue.end(), own.begin(), own.end());
  } else {
    split_into(path, queue, false);
  }

  int hops = 0;
  while (!queue.empty()) {
    std::string part = std::move(queue.front());
    queue.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // The existing part is canonical, so dropping its last name is the
      // real parent; a missing name goes the way mkdir -p created it.
      if (!parts.empty()) {
        if (parts.size() == existing) --existing;
        parts.pop_back();
      }
      continue;
    }
    if (parts.size() > existing) {
      parts.push_back(std::move(part));
      continue;
    }
    parts.push_back(std::move(part));
    const std::string here = join(parts, parts.size());
    struct stat info;
    if (::lstat(here.c_str(), &info) != 0) continue;  // missing from here on
    if (S_ISLNK(info.st_mode)) {
      if (hops == kMaxLinkHops) continue;  // a loop: nothing can be created there
      ++hops;
      const std::string target = read_link(here);
      parts.pop_back();
      if (target.empty()) {
        parts.push_back(here.substr(here.rfind('/') + 1));
        continue;
      }
      if (target.front() == '/') {
        parts.clear();
        existing = 0;
      }
      split_into(target, queue, true);
      continue;
    }
    existing = parts.size();
  }
  return ResolvedPath{fs::path(join(parts, existing)), fs::path(join(parts, parts.size()))};
}

}  // namespace native_runtime::core::data_folder

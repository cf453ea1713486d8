#include "support/fake_env.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace test_support {

namespace fs = std::filesystem;

namespace {

int code_of(FakeEnv::Fault fault) {
  switch (fault) {
    case FakeEnv::Fault::NoSpace:
      return ENOSPC;
    case FakeEnv::Fault::Access:
      return EACCES;
    case FakeEnv::Fault::Io:
    case FakeEnv::Fault::ShortWrite:
      return EIO;
  }
  return EIO;
}

std::string parent_of(const std::string& path) {
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string mode_text(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

}  // namespace

// A file being written: its bytes go to the node at once, as they would on disk.
class FakeEnv::File final : public os::WritableFile {
 public:
  File(FakeEnv& env, std::string path) : env_(env), path_(std::move(path)) {}

  os::OsResult<std::size_t> write_some(std::string_view data) override {
    auto fault = env_.next_call(Op::Write, "write " + path_ + " " + std::to_string(data.size()));
    std::lock_guard lock(env_.mutex_);
    if (closed_) return os::os_fail(EBADF);
    std::size_t taken = data.size();
    if (fault == Fault::ShortWrite) {
      taken = (data.size() + 1) / 2;
    } else if (fault) {
      env_.accesses_.back() += " failed: " + std::to_string(code_of(*fault));
      return os::os_fail(code_of(*fault));
    }
    auto node = env_.nodes_.find(path_);
    if (node == env_.nodes_.end()) return os::os_fail(EIO);  // removed while open: nothing to keep it
    node->second.content.append(data.substr(0, taken));
    if (taken != data.size()) env_.accesses_.back() += " took " + std::to_string(taken);
    return taken;
  }
  os::OsStatus sync() override { return env_.simple(Op::Sync, "sync " + path_); }
  os::OsStatus truncate(std::uint64_t size) override {
    std::lock_guard lock(env_.mutex_);
    env_.accesses_.push_back("truncate " + path_ + " " + std::to_string(size));
    auto node = env_.nodes_.find(path_);
    if (closed_ || node == env_.nodes_.end()) return os::os_fail(EBADF);
    node->second.content.resize(static_cast<std::size_t>(size));
    return {};
  }
  os::OsStatus seek(std::uint64_t offset) override {
    std::lock_guard lock(env_.mutex_);
    env_.accesses_.push_back("seek " + path_ + " " + std::to_string(offset));
    return os::os_fail(ENOSYS);  // writes only append here
  }
  os::OsStatus set_mode(std::uint32_t mode) override {
    std::lock_guard lock(env_.mutex_);
    env_.accesses_.push_back("chmod " + path_ + " " + mode_text(mode));
    auto node = env_.nodes_.find(path_);
    if (closed_ || node == env_.nodes_.end()) return os::os_fail(EBADF);
    node->second.mode = mode;
    return {};
  }
  os::OsStatus close() override {
    auto result = env_.simple(Op::Close, "close " + path_);
    std::lock_guard lock(env_.mutex_);
    closed_ = true;
    return result;
  }

 private:
  FakeEnv& env_;
  std::string path_;
  bool closed_ = false;
};

FakeEnv::FakeEnv() {
  variables_["HOME"] = "/home/user";
  nodes_["/"] = Node{os::FileKind::Directory, "", 0755, 0};
  make_directory("/home/user");
  make_directory("/tmp");
}

std::string FakeEnv::key(const fs::path& path) {
  std::string text = fs::path("/" + path.string()).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void FakeEnv::set_variable(std::string name, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  variables_.insert_or_assign(std::move(name), std::move(value));
}

void FakeEnv::set_executable(fs::path path) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(path);
}

void FakeEnv::make_parents(const std::string& path) {
  std::vector<std::string> missing;
  for (std::string at = parent_of(path); !nodes_.contains(at); at = parent_of(at)) missing.push_back(at);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) nodes_[*it] = Node{os::FileKind::Directory, "", 0755, 0};
}

void FakeEnv::write(const fs::path& path, std::string_view content, std::uint32_t mode) {
  std::lock_guard lock(mutex_);
  const std::string at = key(path);
  make_parents(at);
  nodes_[at] = Node{os::FileKind::Regular, std::string(content), mode, static_cast<std::int64_t>(clock_.unix_time_nanos())};
}

void FakeEnv::make_directory(const fs::path& path) {
  std::lock_guard lock(mutex_);
  const std::string at = key(path);
  make_parents(at);
  nodes_.try_emplace(at, Node{os::FileKind::Directory, "", 0755, 0});
}

void FakeEnv::make_link(const fs::path& path, const fs::path& target) {
  std::lock_guard lock(mutex_);
  const std::string at = key(path);
  make_parents(at);
  nodes_[at] = Node{os::FileKind::Symlink, target.string(), 0777, 0};
}

std::optional<std::string> FakeEnv::content(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key(path));
  if (it == nodes_.end() || it->second.kind != os::FileKind::Regular) return std::nullopt;
  return it->second.content;
}

std::optional<std::uint32_t> FakeEnv::mode(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(key(path));
  if (it == nodes_.end()) return std::nullopt;
  return it->second.mode;
}

bool FakeEnv::exists(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return nodes_.contains(key(path));
}

std::vector<std::string> FakeEnv::names(const fs::path& folder) const {
  std::lock_guard lock(mutex_);
  return names_unlocked(key(folder));
}

void FakeEnv::inject(Op op, int nth, Fault fault) {
  std::lock_guard lock(mutex_);
  injected_.push_back({op, nth, fault});
}

void FakeEnv::clear_faults() {
  std::lock_guard lock(mutex_);
  injected_.clear();
}

std::vector<std::string> FakeEnv::accesses() const {
  std::lock_guard lock(mutex_);
  return accesses_;
}

int FakeEnv::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

void FakeEnv::clear_accesses() {
  std::lock_guard lock(mutex_);
  accesses_.clear();
  calls_.clear();
}

std::optional<FakeEnv::Fault> FakeEnv::next_call(Op op, std::string line) {
  std::lock_guard lock(mutex_);
  ++calls_[op];
  accesses_.push_back(std::move(line));
  std::optional<Fault> due;
  for (auto it = injected_.begin(); it != injected_.end();) {
    if (it->op == op && --it->countdown == 0) {
      due = it->fault;
      it = injected_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

void FakeEnv::note_failure(int code) {
  std::lock_guard lock(mutex_);
  accesses_.back() += " failed: " + std::to_string(code);
}

os::OsStatus FakeEnv::simple(Op op, std::string line) {
  if (auto fault = next_call(op, std::move(line))) {
    note_failure(code_of(*fault));
    return os::os_fail(code_of(*fault));
  }
  return {};
}

os::OsStatus FakeEnv::parent_is_folder(const std::string& path) const {
  auto parent = nodes_.find(parent_of(path));
  if (parent == nodes_.end()) {
    // A missing folder, or a file standing where a folder should be.
    for (std::string at = parent_of(parent_of(path));; at = parent_of(at)) {
      auto found = nodes_.find(at);
      if (found != nodes_.end()) return found->second.kind == os::FileKind::Directory ? os::os_fail(ENOENT) : os::os_fail(ENOTDIR);
      if (at == "/") return os::os_fail(ENOENT);
    }
  }
  if (parent->second.kind != os::FileKind::Directory) return os::os_fail(ENOTDIR);
  return {};
}

os::OsResult<const FakeEnv::Node*> FakeEnv::resolve(const std::string& path, os::Follow follow) const {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (auto parent = parent_is_folder(at); !parent && at != "/") return std::unexpected(parent.error());
    auto it = nodes_.find(at);
    if (it == nodes_.end()) return os::os_fail(ENOENT);
    if (it->second.kind != os::FileKind::Symlink) return &it->second;
    if (follow == os::Follow::No) return os::os_fail(ELOOP);
    const fs::path target = it->second.content;
    at = key(target.is_absolute() ? target : fs::path(parent_of(at)) / target);
  }
  return os::os_fail(ELOOP);
}

std::optional<std::string> FakeEnv::variable(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::optional<std::string>>> FakeEnv::variable_overrides() const {
  std::lock_guard lock(mutex_);
  return {variables_.begin(), variables_.end()};
}

os::OsResult<fs::path> FakeEnv::executable_path() const {
  std::lock_guard lock(mutex_);
  return executable_;
}

os::OsResult<std::string> FakeEnv::read_file(const fs::path& path, std::size_t max_bytes, os::Follow follow) {
  const std::string at = key(path);
  if (auto fault = next_call(Op::ReadFile, "read " + at)) {
    note_failure(code_of(*fault));
    return os::os_fail(code_of(*fault));
  }
  std::lock_guard lock(mutex_);
  auto node = resolve(at, follow);
  if (!node) return std::unexpected(node.error());
  if ((*node)->kind == os::FileKind::Directory) return os::os_fail(EISDIR);
  if ((*node)->content.size() > max_bytes) return os::os_fail(EFBIG);
  return (*node)->content;
}

os::OsResult<std::size_t> FakeEnv::read_file_into(const fs::path& path, std::span<char> buffer) {
  const std::string at = key(path);
  if (auto fault = next_call(Op::ReadFile, "read " + at)) {
    note_failure(code_of(*fault));
    return os::os_fail(code_of(*fault));
  }
  std::lock_guard lock(mutex_);
  auto node = resolve(at, os::Follow::No);
  if (!node) return std::unexpected(node.error());
  if ((*node)->kind == os::FileKind::Directory) return os::os_fail(EISDIR);
  const std::size_t count = std::min(buffer.size(), (*node)->content.size());
  std::copy_n((*node)->content.data(), count, buffer.data());
  return count;
}

os::OsResult<std::unique_ptr<os::WritableFile>> FakeEnv::create_file(const fs::path& path, std::uint32_t mode) {
  const std::string at = key(path);
  if (auto fault = next_call(Op::CreateFile, "create " + at + " " + mode_text(mode))) {
    note_failure(code_of(*fault));
    return os::os_fail(code_of(*fault));
  }
  std::lock_guard lock(mutex_);
  if (auto parent = parent_is_folder(at); !parent) return std::unexpected(parent.error());
  if (nodes_.contains(at)) return os::os_fail(EEXIST);
  nodes_[at] = Node{os::FileKind::Regular, "", mode, static_cast<std::int64_t>(clock_.unix_time_nanos())};
  return std::make_unique<File>(*this, at);
}

os::OsStatus FakeEnv::rename(const fs::path& from, const fs::path& to) {
  const std::string a = key(from), b = key(to);
  if (auto failed = simple(Op::Rename, "rename " + a + " -> " + b); !failed) return failed;
  std::lock_guard lock(mutex_);
  auto source = nodes_.find(a);
  if (source == nodes_.end()) return os::os_fail(ENOENT);
  if (auto parent = parent_is_folder(b); !parent) return parent;
  if (auto target = nodes_.find(b); target != nodes_.end()) {
    if (target->second.kind == os::FileKind::Directory) {
      if (source->second.kind != os::FileKind::Directory) return os::os_fail(EISDIR);
      if (!names_unlocked(b).empty()) return os::os_fail(ENOTEMPTY);
    } else if (source->second.kind == os::FileKind::Directory) {
      return os::os_fail(ENOTDIR);
    }
  }
  move_unlocked(a, b);
  return {};
}

os::OsStatus FakeEnv::rename_no_replace(const fs::path& from, const fs::path& to) {
  const std::string a = key(from), b = key(to);
  if (auto failed = simple(Op::RenameNoReplace, "rename-no-replace " + a + " -> " + b); !failed) return failed;
  std::lock_guard lock(mutex_);
  if (!nodes_.contains(a)) return os::os_fail(ENOENT);
  if (auto parent = parent_is_folder(b); !parent) return parent;
  if (nodes_.contains(b)) return os::os_fail(EEXIST);
  move_unlocked(a, b);
  return {};
}

os::OsStatus FakeEnv::remove(const fs::path& path) {
  const std::string at = key(path);
  if (auto failed = simple(Op::Remove, "remove " + at); !failed) return failed;
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(at);
  if (it == nodes_.end()) {
    if (auto parent = parent_is_folder(at); !parent) return parent;
    return os::os_fail(ENOENT);
  }
  if (it->second.kind == os::FileKind::Directory) return os::os_fail(EISDIR);
  nodes_.erase(it);
  return {};
}

os::OsStatus FakeEnv::create_directories(const fs::path& path) {
  const std::string at = key(path);
  if (auto failed = simple(Op::CreateDirectories, "mkdir -p " + at); !failed) return failed;
  std::lock_guard lock(mutex_);
  std::vector<std::string> chain;
  for (std::string step = at;; step = parent_of(step)) {
    chain.push_back(step);
    if (step == "/") break;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto found = nodes_.find(*it);
    if (found == nodes_.end()) {
      nodes_[*it] = Node{os::FileKind::Directory, "", 0755, 0};
    } else if (found->second.kind != os::FileKind::Directory) {
      return os::os_fail(it + 1 == chain.rend() ? EEXIST : ENOTDIR);
    }
  }
  return {};
}

os::OsResult<std::vector<std::string>> FakeEnv::list_directory(const fs::path& path) {
  const std::string at = key(path);
  if (auto failed = simple(Op::ListDirectory, "list " + at); !failed) return std::unexpected(failed.error());
  std::lock_guard lock(mutex_);
  auto node = resolve(at, os::Follow::Yes);
  if (!node) return std::unexpected(node.error());
  if ((*node)->kind != os::FileKind::Directory) return os::os_fail(ENOTDIR);
  return names_unlocked(at);
}

os::OsResult<os::FileInfo> FakeEnv::file_info(const fs::path& path, os::Follow follow) {
  const std::string at = key(path);
  if (auto failed = simple(Op::FileInfo, "stat " + at); !failed) return std::unexpected(failed.error());
  std::lock_guard lock(mutex_);
  auto node = resolve(at, follow);
  if (!node && (node.error().code != ELOOP || follow == os::Follow::Yes)) return std::unexpected(node.error());
  const Node& found = node ? **node : nodes_.at(at);
  return os::FileInfo{found.kind, found.content.size(), found.mode, kUserId, found.modified_ns};
}

os::OsStatus FakeEnv::sync_directory(const fs::path& path) {
  const std::string at = key(path);
  if (auto failed = simple(Op::SyncDirectory, "sync-dir " + at); !failed) return failed;
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(at);
  if (it == nodes_.end()) return os::os_fail(ENOENT);
  if (it->second.kind != os::FileKind::Directory) return os::os_fail(ENOTDIR);
  return {};
}

std::vector<std::string> FakeEnv::names_unlocked(const std::string& at) const {
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_) {
    if (path != at && parent_of(path) == at) out.push_back(path.substr(at == "/" ? 1 : at.size() + 1));
  }
  return out;
}

// Moves a node and, for a folder, everything below it.
void FakeEnv::move_unlocked(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, Node>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == from || it->first.starts_with(from + "/")) {
      moved.emplace_back(to + it->first.substr(from.size()), std::move(it->second));
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, node] : moved) nodes_[path] = std::move(node);
}

}  // namespace test_support

namespace test_support {

// Folders held open are not modelled yet: the code that uses them runs on a
// real temporary home in its tests.
os::OsResult<std::unique_ptr<os::Folder>> FakeEnv::open_folder(const fs::path& path, os::FolderOpen) {
  std::lock_guard lock(mutex_);
  accesses_.push_back("open folder " + key(path) + " failed: " + std::to_string(ENOSYS));
  return os::os_fail(ENOSYS);
}

}  // namespace test_support

/*
 * Keeps an environment in memory: variables, an executable path and a file tree stored flat, as a
 * table from normalised absolute path to node. An operation typically normalises its path, passes
 * through next_call(), which logs it, counts it and may hand back an injected fault, and only then
 * takes the mutex and touches the table. Methods ending in _unlocked, and the path helpers
 * resolve(), parent_is_folder() and make_parents(), expect the mutex to be held already. Open
 * files find their node by path, while held folders find theirs by id and so survive a rename.
 */
#include "support/fake_env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Turns a fault into the errno that callers see. ShortWrite has a meaning of its own only in
// File::write_some(); injected into another operation it comes out as EIO.
int code_of(FakeEnv::Fault fault) {
  switch (fault) {
    case FakeEnv::Fault::NoSpace:
      return ENOSPC;
    case FakeEnv::Fault::Access:
      return EACCES;
    case FakeEnv::Fault::Exists:
      return EEXIST;
    case FakeEnv::Fault::Io:
    case FakeEnv::Fault::ShortWrite:
      return EIO;
  }
  return EIO;
}

// Expects a path made by key(). "/a/b" gives "/a" and "/a" gives "/". The root is its own parent,
// so loops that climb with this function must stop there themselves.
std::string parent_of(const std::string& path) {
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Four octal digits, zero padded, so that log lines have one form: mode 0600 reads "0600".
std::string mode_text(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

}  // namespace

// A file being written: its bytes go to the node at once, as they would on disk.
class FakeEnv::File final : public os::WritableFile {
 public:
  // Keeps the path and not a pointer to the node, so every call looks the node up again and
  // notices when it has gone.
  File(FakeEnv& env, std::string path) : env_(env), path_(std::move(path)) {}

  // The call is logged and counted before the closed check, so a write on a closed file still
  // shows in the log and can use up a fault.
  os::OsResult<std::size_t> write_some(std::string_view data) override {
    auto fault = env_.next_call(Op::Write, "write " + path_ + " " + std::to_string(data.size()));
    std::lock_guard lock(env_.mutex_);
    if (closed_) return os::os_fail(EBADF);
    std::size_t taken = data.size();
    if (fault == Fault::ShortWrite) {
      // Rounds up, so that a short write of a non-empty buffer still makes progress: 5 bytes take
      // 3, and 1 byte takes 1 and is then complete.
      taken = (data.size() + 1) / 2;
    } else if (fault) {
      // Appended directly because the mutex is held here; note_failure() would lock it again.
      env_.accesses_.back() += " failed: " + std::to_string(code_of(*fault));
      return os::os_fail(code_of(*fault));
    }
    auto node = env_.nodes_.find(path_);
    if (node == env_.nodes_.end()) return os::os_fail(EIO);  // removed while open: nothing to keep it
    // Writes go to the end of the content, since no file position is kept.
    node->second.content.append(data.substr(0, taken));
    if (taken != data.size()) env_.accesses_.back() += " took " + std::to_string(taken);
    return taken;
  }
  os::OsStatus sync() override { return env_.simple(Op::Sync, "sync " + path_); }
  // Logged but neither counted nor open to faults, as with seek() and set_mode(), because it does
  // not pass through next_call(). A size beyond the current end fills the gap with zero bytes.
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
  // The file counts as closed even when the close reports an injected fault, so later writes fail
  // with EBADF.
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
  // The root must be in place before the first make_directory(): make_parents() climbs until it
  // meets an existing node, and without a root it would never stop.
  nodes_["/"] = Node{os::FileKind::Directory, "", 0755, 0};
  make_directory("/home/user");
  make_directory("/tmp");
}

// The one form in which paths are stored and compared. "/a/./b/../c/" and "a/c" both become
// "/a/c". The ".." parts are resolved as text, without looking at links, and a relative path is
// taken from the root.
std::string FakeEnv::key(const fs::path& path) {
  std::string text = fs::path("/" + path.string()).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// An empty optional is stored as an entry too. variable() then answers as for an unknown name, but
// variable_overrides() still lists it, which tells a variable that is explicitly unset from one
// never mentioned.
void FakeEnv::set_variable(std::string name, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  variables_.insert_or_assign(std::move(name), std::move(value));
}

void FakeEnv::set_executable(fs::path path) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(path);
}

// Climbs from the path to the nearest existing ancestor, then creates the missing folders from the
// top down. For "/a/b/c" in an empty tree it adds "/a" and then "/a/b". Whether that ancestor is a
// folder is not checked.
void FakeEnv::make_parents(const std::string& path) {
  std::vector<std::string> missing;
  for (std::string at = parent_of(path); !nodes_.contains(at); at = parent_of(at)) missing.push_back(at);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) nodes_[*it] = Node{os::FileKind::Directory, "", 0755, 0};
}

// Test setup, which bypasses the log and the faults. It creates missing parents and replaces
// whatever node stood at the path, where create_file() would refuse both.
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
  // An existing node at the path is left as it is, so repeating the call does no harm.
  nodes_.try_emplace(at, Node{os::FileKind::Directory, "", 0755, 0});
}

// The target is stored as the node's content, exactly as given. It need not exist, and is
// interpreted only when something follows the link.
void FakeEnv::make_link(const fs::path& path, const fs::path& target) {
  std::lock_guard lock(mutex_);
  const std::string at = key(path);
  make_parents(at);
  nodes_[at] = Node{os::FileKind::Symlink, target.string(), 0777, 0};
}

// Looks at the node itself without following links, so a link or a folder gives nothing, just like
// a missing path.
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

// nth counts from 1 over the calls of this operation made after the injection: 1 hits the next
// one, 3 lets two through first. Each injection fires once.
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

// Calls that failed with an injected fault are included.
int FakeEnv::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// Resets the log and the counts together. Faults still waiting keep their countdown.
void FakeEnv::clear_accesses() {
  std::lock_guard lock(mutex_);
  accesses_.clear();
  calls_.clear();
}

// The gate for operations that can be made to fail. It only reports the fault that is due; the
// caller must turn it into an error and note it in the log.
std::optional<FakeEnv::Fault> FakeEnv::next_call(Op op, std::string line) {
  std::lock_guard lock(mutex_);
  ++calls_[op];
  accesses_.push_back(std::move(line));
  std::optional<Fault> due;
  for (auto it = injected_.begin(); it != injected_.end();) {
    // The operation is compared first, so only matching calls lower the countdown. The loop goes
    // on after a hit so that the other injections count this call too; if two fall due together,
    // both are used up and the later one is reported.
    if (it->op == op && --it->countdown == 0) {
      due = it->fault;
      it = injected_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

// Extends the newest log line, so it belongs directly after the next_call() that wrote it. A line
// then reads like "sync /tmp/f failed: 5".
void FakeEnv::note_failure(int code) {
  std::lock_guard lock(mutex_);
  accesses_.back() += " failed: " + std::to_string(code);
}

// The usual start of an operation whose faults need no special handling. It takes the mutex
// itself, so callers run it before their own lock, and a fault returns before the tree is changed.
os::OsStatus FakeEnv::simple(Op op, std::string line) {
  if (auto fault = next_call(op, std::move(line))) {
    note_failure(code_of(*fault));
    return os::os_fail(code_of(*fault));
  }
  return {};
}

// Checks that a node may stand at this path and picks the error as a file system would. With
// nothing at "/a/b", a path "/a/b/c" gives ENOENT if "/a" is a folder and ENOTDIR if it is a file.
// A parent that is a link is not followed and also gives ENOTDIR.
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

// Finds the node a path ends at, following links in the final position only. The pointer leads
// into the table, so it is good only while the mutex is held and the node stays in place.
os::OsResult<const FakeEnv::Node*> FakeEnv::resolve(const std::string& path, os::Follow follow) const {
  std::string at = path;
  // The bound ends link cycles: two links that point at each other use up the 40 rounds and give
  // ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    if (auto parent = parent_is_folder(at); !parent && at != "/") return std::unexpected(parent.error());
    auto it = nodes_.find(at);
    if (it == nodes_.end()) return os::os_fail(ENOENT);
    if (it->second.kind != os::FileKind::Symlink) return &it->second;
    if (follow == os::Follow::No) return os::os_fail(ELOOP);
    const fs::path target = it->second.content;
    // A relative target starts from the folder that holds the link: "/a/b" pointing to "../c"
    // becomes "/a/../c" and then "/c".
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
  // Content of exactly max_bytes is accepted. Larger content is an error and is never cut short.
  if ((*node)->content.size() > max_bytes) return os::os_fail(EFBIG);
  return (*node)->content;
}

// Unlike read_file(), this cuts the content to the buffer without an error and does not follow a
// final link. An 8-byte file read into 4 bytes returns 4, always from the start.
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

// Creates exclusively: any node at the path, even a dangling link, gives EEXIST. The mode is
// stored as given; HeldFolder applies the umask before it calls this.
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
    // A folder may replace only an empty folder, and other kinds may replace anything but a
    // folder. A replaced file needs no separate removal, because the move assigns over its node.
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
  // Source and parent are checked before the target, so a missing source gives ENOENT even when
  // the target exists.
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
    // The parent is examined only to choose the error: ENOTDIR when a file stands in the way,
    // ENOENT otherwise.
    if (auto parent = parent_is_folder(at); !parent) return parent;
    return os::os_fail(ENOENT);
  }
  // Folders are refused here, even empty ones; HeldFolder::remove_folder() takes those. A link is
  // removed itself, not its target.
  if (it->second.kind == os::FileKind::Directory) return os::os_fail(EISDIR);
  nodes_.erase(it);
  return {};
}

os::OsStatus FakeEnv::create_directories(const fs::path& path) {
  const std::string at = key(path);
  if (auto failed = simple(Op::CreateDirectories, "mkdir -p " + at); !failed) return failed;
  std::lock_guard lock(mutex_);
  // The chain runs from the path up to the root and is then walked backwards, so each folder is
  // made after its parent. Folders that already exist are accepted.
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
      // The last step is the requested path itself, where a non-folder gives EEXIST; the same
      // obstacle higher up gives ENOTDIR.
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
  // With Follow::No, ELOOP from resolve() only means that the final name is a link, and the link's
  // own node is then described. With Follow::Yes it is a real failure.
  if (!node && (node.error().code != ELOOP || follow == os::Follow::Yes)) return std::unexpected(node.error());
  const Node& found = node ? **node : nodes_.at(at);
  os::FileInfo info{found.kind, found.content.size(), found.mode, kUserId, found.modified_ns, 1, found.id};
  // A hard link's names share the node's id; only linked ids are counted.
  if (linked_ids_.contains(found.id)) {
    info.link_count = 0;
    // Counted afresh from the table, so a file with two names reports 2, and 1 again once one of
    // them is removed.
    for (const auto& [name, node] : nodes_)
      if (node.id == found.id) ++info.link_count;
  }
  info.changed_ns = found.modified_ns;
  info.birth_ns = found.modified_ns;
  return info;
}

// Nothing is buffered, so a sync only checks the folder and leaves its trace in the log. A link to
// a folder gives ENOTDIR.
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
    // The root is its own parent, so without the first test it would list itself. The prefix to
    // cut is 1 character for the root, otherwise the folder's length plus its slash: "/a/b" in
    // "/a" gives "b".
    if (path != at && parent_of(path) == at) out.push_back(path.substr(at == "/" ? 1 : at.size() + 1));
  }
  return out;
}

// Moves a node and, for a folder, everything below it.
void FakeEnv::move_unlocked(const std::string& from, const std::string& to) {
  // Nodes are taken out first and put back under their new paths afterwards, so the loop never
  // meets one it has already moved.
  std::vector<std::pair<std::string, Node>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    // The added slash keeps siblings out: moving "/a" takes "/a/x" along but leaves "/ab". With
    // "/b" as the goal, "/a/x" keeps its "/x" and becomes "/b/x".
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

// One counter serves every FakeEnv in the process, so ids do not repeat between them. It is atomic
// because no instance's mutex could guard it. The first id is 1.
std::uint64_t FakeEnv::next_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// Only the permission bits are kept. With a mask of 022, a file asked for with 0666 through a held
// folder gets 0644.
void FakeEnv::set_umask(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  umask_ = mask & 0777;
}

// Searches the whole table, since nodes do not know their path. Nothing is returned once the
// folder has been removed.
std::optional<std::string> FakeEnv::path_of_unlocked(std::uint64_t id) const {
  for (const auto& [path, node] : nodes_) {
    if (node.id == id && node.kind == os::FileKind::Directory) return path;
  }
  return std::nullopt;
}

// A file open for reading: what it held when it was opened.
class FakeEnv::Reader final : public os::ReadableFile {
 public:
  explicit Reader(std::string content) : content_(std::move(content)) {}
  os::OsResult<std::size_t> read_some(std::span<char> buffer) override {
    // The position never passes the end, so the subtraction cannot wrap. Five bytes read through a
    // 4-byte buffer come as 4, then 1, then 0 for the end.
    const std::size_t count = std::min(buffer.size(), content_.size() - at_);
    std::copy_n(content_.data() + at_, count, buffer.data());
    at_ += count;
    return count;
  }
  os::OsResult<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    // This must come before the subtraction, which would wrap for an offset beyond the end. The
    // position of read_some() is not touched.
    if (offset >= content_.size()) return std::size_t{0};
    const std::size_t count = std::min<std::size_t>(buffer.size(), content_.size() - offset);
    std::copy_n(content_.data() + offset, count, buffer.data());
    return count;
  }
  os::OsResult<std::uint64_t> size() override { return content_.size(); }

 private:
  std::string content_;
  std::size_t at_ = 0;
};

// A folder held by its identity, so that it is found again after a rename.
// Names are one name each, and a final link is never followed unless asked.
class FakeEnv::HeldFolder final : public os::Folder {
 public:
  HeldFolder(FakeEnv& env, std::uint64_t id) : env_(env), id_(id) {}

  // Looked up on each use, which is how the folder is found after a rename; once it is removed,
  // this gives ENOENT. It takes the mutex, so methods call it, or child(), before locking.
  os::OsResult<fs::path> location() const override {
    std::lock_guard lock(env_.mutex_);
    auto at = env_.path_of_unlocked(id_);
    if (!at) return os::os_fail(ENOENT);
    return fs::path(*at);
  }
  os::OsResult<os::FileInfo> info() const override {
    auto at = location();
    if (!at) return std::unexpected(at.error());
    return env_.file_info(*at, os::Follow::No);
  }
  os::OsResult<os::FileInfo> file_info(std::string_view name, os::Follow follow) override {
    auto at = child(name);
    if (!at) return std::unexpected(at.error());
    return env_.file_info(*at, follow);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(std::string_view name, std::uint32_t mode) override {
    auto at = child(name);
    if (!at) return std::unexpected(at.error());
    return env_.create_file(*at, mode & ~umask());
  }
  // Opens an existing file or creates a missing one, counted as CreateFile in both cases. The mode
  // matters only for a new file. Without truncate the old content stays and writes continue after
  // it.
  os::OsResult<std::unique_ptr<os::WritableFile>> open_for_writing(std::string_view name, std::uint32_t mode,
                                                                   bool truncate) override {
    auto at = child(name);
    if (!at) return std::unexpected(at.error());
    const std::string path = key(*at);
    if (auto fault = env_.next_call(Op::CreateFile, "open " + path + (truncate ? " truncate" : ""))) {
      env_.note_failure(code_of(*fault));
      return os::os_fail(code_of(*fault));
    }
    std::lock_guard lock(env_.mutex_);
    auto found = env_.nodes_.find(path);
    if (found == env_.nodes_.end()) {
      env_.nodes_[path] = Node{os::FileKind::Regular, "", mode & ~env_.umask_,
                               static_cast<std::int64_t>(env_.clock_.unix_time_nanos())};
    } else if (found->second.kind == os::FileKind::Symlink) {
      return os::os_fail(ELOOP);
    } else if (found->second.kind == os::FileKind::Directory) {
      return os::os_fail(EISDIR);
    } else if (truncate) {
      found->second.content.clear();
    }
    return std::make_unique<File>(env_, path);
  }
  os::OsResult<std::unique_ptr<os::ReadableFile>> open_file(std::string_view name) override {
    auto at = child(name);
    if (!at) return std::unexpected(at.error());
    // Goes through read_file(), so opening is what gets logged and can fail; reads from the Reader
    // do neither and do not see later changes to the file.
    auto content = env_.read_file(*at, kUnlimited, os::Follow::No);
    if (!content) return std::unexpected(content.error());
    return std::make_unique<Reader>(std::move(*content));
  }
  os::OsStatus link(std::string_view from, os::Folder& into, std::string_view to) override {
    auto a = child(from);
    auto target = dynamic_cast<HeldFolder*>(&into);
    if (!a) return std::unexpected(a.error());
    // Only another HeldFolder has a place in this tree, so any other kind of folder is treated
    // like a different file system.
    if (!target) return os::os_fail(EXDEV);
    auto b = target->child(to);
    if (!b) return std::unexpected(b.error());
    const std::string source = key(*a), copy = key(*b);
    if (auto failed = env_.simple(Op::Link, "link " + source + " -> " + copy); !failed) return failed;
    std::lock_guard lock(env_.mutex_);
    auto found = env_.nodes_.find(source);
    if (found == env_.nodes_.end()) return os::os_fail(ENOENT);
    if (found->second.kind == os::FileKind::Directory) return os::os_fail(EPERM);
    if (env_.nodes_.contains(copy)) return os::os_fail(EEXIST);
    // The copy carries the same id, and recording that id tells file_info() to count the names
    // that share it.
    env_.nodes_[copy] = found->second;
    env_.linked_ids_.insert(found->second.id);
    return {};
  }
  os::OsStatus rename(std::string_view from, os::Folder& into, std::string_view to) override {
    auto paths = pair(from, into, to);
    if (!paths) return std::unexpected(paths.error());
    return env_.rename(paths->first, paths->second);
  }
  os::OsStatus rename_no_replace(std::string_view from, os::Folder& into, std::string_view to) override {
    auto paths = pair(from, into, to);
    if (!paths) return std::unexpected(paths.error());
    return env_.rename_no_replace(paths->first, paths->second);
  }
  os::OsStatus remove(std::string_view name) override {
    auto at = child(name);
    if (!at) return std::unexpected(at.error());
    return env_.remove(*at);
  }
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(std::string_view name, bool create) override {
    auto at = child(name);
    if (!at) return std::unexpected(at.error());
    return env_.open_child_folder(key(*at), create, os::Follow::No, std::nullopt);
  }
  os::OsResult<std::unique_ptr<os::Folder>> make_folder(std::string_view name, std::uint32_t mode) override {
    // Passing a mode is what makes open_child_folder() insist on a new folder; open_folder()
    // passes none and accepts an existing one.
    auto at = child(name);
    if (!at) return std::unexpected(at.error());
    return env_.open_child_folder(key(*at), true, os::Follow::No, mode & ~umask());
  }
  os::OsStatus remove_folder(std::string_view name) override {
    auto at = child(name);
    if (!at) return std::unexpected(at.error());
    const std::string path = key(*at);
    // Counted as Op::Remove, so a fault injected for removals can hit folders as well as files.
    if (auto failed = env_.simple(Op::Remove, "rmdir " + path); !failed) return failed;
    std::lock_guard lock(env_.mutex_);
    auto found = env_.nodes_.find(path);
    if (found == env_.nodes_.end()) return os::os_fail(ENOENT);
    if (found->second.kind != os::FileKind::Directory) return os::os_fail(ENOTDIR);
    if (!env_.names_unlocked(path).empty()) return os::os_fail(ENOTEMPTY);
    env_.nodes_.erase(found);
    return {};
  }
  os::OsResult<std::vector<std::string>> list() override {
    auto at = location();
    if (!at) return std::unexpected(at.error());
    return env_.list_directory(*at);
  }
  os::OsStatus sync() override {
    auto at = location();
    if (!at) return std::unexpected(at.error());
    return env_.sync_directory(*at);
  }

 private:
  std::uint32_t umask() const {
    std::lock_guard lock(env_.mutex_);
    return env_.umask_;
  }
  // One name inside the folder: never a path, never "." or "..".
  os::OsResult<fs::path> child(std::string_view name) const {
    // Refusing slashes and dot names keeps each operation directly inside the held folder; key()
    // would otherwise resolve "../x" to a path outside it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
      return os::os_fail(EINVAL);
    auto at = location();
    if (!at) return std::unexpected(at.error());
    return *at / std::string(name);
  }
  // Turns both names into full paths for the two renames. Each side is located at this moment, so
  // earlier moves of either folder are taken into account.
  os::OsResult<std::pair<fs::path, fs::path>> pair(std::string_view from, os::Folder& into, std::string_view to) const {
    auto target = dynamic_cast<HeldFolder*>(&into);
    if (!target) return os::os_fail(EXDEV);
    auto a = child(from);
    if (!a) return std::unexpected(a.error());
    auto b = target->child(to);
    if (!b) return std::unexpected(b.error());
    return std::pair{*a, *b};
  }

  FakeEnv& env_;
  std::uint64_t id_;
};

// Opens or creates the folder at one path. A fresh_mode means that the folder must be new and gets
// exactly that mode; without it, a folder made here gets 0777 less the umask.
os::OsResult<std::unique_ptr<os::Folder>> FakeEnv::open_child_folder(const std::string& path, bool create,
                                                                     os::Follow follow,
                                                                     std::optional<std::uint32_t> fresh_mode) {
  if (auto fault = next_call(Op::OpenFolder, (fresh_mode ? "mkdir " : "open folder ") + path)) {
    note_failure(code_of(*fault));
    return os::os_fail(code_of(*fault));
  }
  std::lock_guard lock(mutex_);
  std::string at = path;
  for (int hops = 0;; ++hops) {
    if (hops > 40) return os::os_fail(ELOOP);
    if (auto parent = parent_is_folder(at); !parent && at != "/") return std::unexpected(parent.error());
    auto found = nodes_.find(at);
    if (found == nodes_.end()) {
      if (!create) return os::os_fail(ENOENT);
      Node made{os::FileKind::Directory, "", fresh_mode.value_or(0777 & ~umask_), 0};
      // The id is saved before the node is moved into the table, because the handle needs it
      // afterwards.
      const std::uint64_t id = made.id;
      nodes_[at] = std::move(made);
      return std::make_unique<HeldFolder>(*this, id);
    }
    if (fresh_mode) return os::os_fail(EEXIST);
    if (found->second.kind == os::FileKind::Directory) return std::make_unique<HeldFolder>(*this, found->second.id);
    if (found->second.kind != os::FileKind::Symlink) return os::os_fail(ENOTDIR);
    if (follow == os::Follow::No) return os::os_fail(ELOOP);
    const fs::path target = found->second.content;
    at = key(target.is_absolute() ? target : fs::path(parent_of(at)) / target);
  }
}

// Walks from the root one name at a time, as the real walk does.
os::OsResult<std::unique_ptr<os::Folder>> FakeEnv::open_folder(const fs::path& path, os::FolderOpen how) {
  // The path is walked as given, without key(), so that ".." can be refused below instead of being
  // resolved away.
  if (!path.is_absolute()) return os::os_fail(EINVAL);
  std::string at = "/";
  for (const auto& part : fs::path(path).relative_path()) {
    const std::string name = part.string();
    // A trailing slash yields an empty last part, which is skipped.
    if (name.empty() || name == ".") continue;
    if (name == "..") return os::os_fail(EINVAL);
    at = at == "/" ? "/" + name : at + "/" + name;
    // Held for one step at a time and released before open_child_folder(), which locks for itself.
    std::lock_guard lock(mutex_);
    auto found = nodes_.find(at);
    if (found == nodes_.end()) {
      if (!how.create) return os::os_fail(ENOENT);
      // Folders made on the way leave no log lines of their own; the whole walk shows as the
      // single "open folder" line written at the end.
      nodes_[at] = Node{os::FileKind::Directory, "", 0777 & ~umask_, 0};
      continue;
    }
    if (found->second.kind == os::FileKind::Symlink) {
      if (how.follow == os::Follow::No) return os::os_fail(ELOOP);
      auto resolved = resolve(at, os::Follow::Yes);
      if (!resolved) return std::unexpected(resolved.error());
      if ((*resolved)->kind != os::FileKind::Directory) return os::os_fail(ENOTDIR);
      const fs::path target = found->second.content;
      at = key(target.is_absolute() ? target : fs::path(parent_of(at)) / target);
      continue;
    }
    if (found->second.kind != os::FileKind::Directory) return os::os_fail(ENOTDIR);
  }
  // Creation is off because the walk has already made what was missing. For "/" the loop has no
  // steps and the root is opened directly.
  return open_child_folder(at, false, how.follow, std::nullopt);
}

}  // namespace test_support

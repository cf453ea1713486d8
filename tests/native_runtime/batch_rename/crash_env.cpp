/*
 * Keeps a disk in memory as numbered nodes, each with a current and a durable state, and puts an
 * os::Env on top that can be killed at a chosen call. Changes made through the Env touch only the
 * current state; syncing a file copies its bytes to the durable state, syncing a folder copies its
 * names, and lose_power() goes back to what was copied. CrashFile and CrashFolder work on the same
 * disk as the CrashEnv that made them and count their changes in it through step(). The disk
 * outlives an Env, so another Env on it plays the next process.
 */
#include "crash_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rename_test {

namespace fs = std::filesystem;

namespace {

// One file system, ext4 at the root, for the volume check.
constexpr char kMountInfo[] = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
constexpr std::uint64_t kRoot = 1;

// Drops the root, "." and the empty part a trailing slash leaves, so "/d/./a.txt/" gives "d" and
// "a.txt". A ".." is kept as a plain name and not resolved.
std::vector<std::string> parts_of(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part.string());
  return parts;
}

}  // namespace

CrashDisk::CrashDisk() { nodes_[kRoot].folder = true; }

// Ids only go up and nodes are not erased, so an id stays unique for the life of the disk.
// file_info() relies on that when it reports the id as the inode.
std::uint64_t CrashDisk::add(bool folder) {
  const std::uint64_t id = next_id_++;
  nodes_[id].folder = folder;
  return id;
}

// Walks the current names, not the durable ones, from the root down; "/" has no parts and gives
// the root itself. There is no working directory, so a relative path is ENOENT.
os::OsResult<std::uint64_t> CrashDisk::find(const fs::path& path) const {
  if (!path.is_absolute()) return os::os_fail(ENOENT);
  std::uint64_t at = kRoot;
  for (const auto& part : parts_of(path)) {
    const Node& node = nodes_.at(at);
    if (!node.folder) return os::os_fail(ENOTDIR);
    auto it = node.names.find(part);
    if (it == node.names.end()) return os::os_fail(ENOENT);
    at = it->second;
  }
  return at;
}

void CrashDisk::write(const fs::path& path, const std::string& content) {
  std::uint64_t at = kRoot;
  const auto parts = parts_of(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto& names = nodes_.at(at).names;
    auto it = names.find(parts[i]);
    // Every part but the last becomes a folder when missing: for "/d/a.txt", "d" is added as a
    // folder and "a.txt" as a file. Adding to the node map leaves references into it valid, as
    // std::map does not move its elements.
    std::uint64_t next = it != names.end() ? it->second : add(i + 1 < parts.size());
    nodes_.at(at).names[parts[i]] = next;
    // This copies the whole folder, so other names in it that were not yet synced become durable
    // too.
    nodes_.at(at).durable_names = nodes_.at(at).names;
    at = next;
  }
  nodes_.at(at).data = nodes_.at(at).durable_data = content;
}

std::optional<std::string> CrashDisk::content(const fs::path& path) const {
  auto id = find(path);
  if (!id || nodes_.at(*id).folder) return std::nullopt;
  return nodes_.at(*id).data;
}

std::vector<std::string> CrashDisk::names(const fs::path& folder) const {
  std::vector<std::string> out;
  auto id = find(folder);
  if (!id || !nodes_.at(*id).folder) return out;
  for (const auto& [name, node] : nodes_.at(*id).names) out.push_back(name);
  return out;
}

// Each node goes back on its own. A synced name whose file was never synced comes back empty, and
// after a move between folders where only the target folder was synced, both names lead to the
// same node.
void CrashDisk::lose_power() {
  for (auto& [id, node] : nodes_) {
    node.data = node.durable_data;
    node.names = node.durable_names;
  }
}

class CrashFile final : public os::WritableFile {
 public:
  CrashFile(CrashEnv& env, std::uint64_t id) : env_(env), id_(id) {}
  os::OsResult<std::size_t> write_some(std::string_view data) override {
    // The step comes before the change, so a write that kills the process leaves no bytes behind.
    env_.step(true);
    env_.disk_.nodes_.at(id_).data.append(data);
    return data.size();
  }
  os::OsStatus sync() override {
    env_.step(true);
    auto& node = env_.disk_.nodes_.at(id_);
    // Makes the bytes durable but not the file's name, which needs a sync of its folder as well.
    node.durable_data = node.data;
    return {};
  }
  os::OsStatus truncate(std::uint64_t) override { return os::os_fail(ENOSYS); }
  os::OsStatus seek(std::uint64_t) override { return os::os_fail(ENOSYS); }
  os::OsStatus set_mode(std::uint32_t) override { return os::os_fail(ENOSYS); }
  os::OsStatus close() override {
    // Closing is not counted and makes nothing durable; it goes through step() only so that a dead
    // process cannot close either.
    env_.step(false);
    return {};
  }

 private:
  CrashEnv& env_;
  std::uint64_t id_;
};

// A held folder: only what the rename engine asks of one.
class CrashFolder final : public os::Folder {
 public:
  CrashFolder(CrashEnv& env, std::uint64_t id) : env_(env), id_(id) {}
  os::OsStatus rename_no_replace(std::string_view from, os::Folder& into, std::string_view to) override {
    // The ids can be used together only when the other folder is of this class too; for another
    // kind the answer is EXDEV, as for a move between file systems.
    auto* target = dynamic_cast<CrashFolder*>(&into);
    if (!target) return os::os_fail(EXDEV);
    // Shares move() with the path version, so both kinds of no-replace rename count towards the
    // same fail_move().
    return env_.move(id_, std::string(from), target->id_, std::string(to), false);
  }
  os::OsStatus sync() override {
    env_.step(true);
    auto& node = env_.disk_.nodes_.at(id_);
    node.durable_names = node.names;
    return {};
  }
  os::OsResult<fs::path> location() const override { return os::os_fail(ENOSYS); }
  os::OsResult<os::FileInfo> info() const override { return os::os_fail(ENOSYS); }
  os::OsResult<os::FileInfo> file_info(std::string_view, os::Follow) override { return os::os_fail(ENOSYS); }
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(std::string_view, std::uint32_t) override {
    return os::os_fail(ENOSYS);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> open_for_writing(std::string_view, std::uint32_t, bool) override {
    return os::os_fail(ENOSYS);
  }
  os::OsResult<std::unique_ptr<os::ReadableFile>> open_file(std::string_view) override { return os::os_fail(ENOSYS); }
  os::OsStatus link(std::string_view, os::Folder&, std::string_view) override { return os::os_fail(ENOSYS); }
  os::OsStatus rename(std::string_view, os::Folder&, std::string_view) override { return os::os_fail(ENOSYS); }
  os::OsStatus remove(std::string_view) override { return os::os_fail(ENOSYS); }
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(std::string_view, bool) override { return os::os_fail(ENOSYS); }
  os::OsResult<std::unique_ptr<os::Folder>> make_folder(std::string_view, std::uint32_t) override {
    return os::os_fail(ENOSYS);
  }
  os::OsStatus remove_folder(std::string_view) override { return os::os_fail(ENOSYS); }
  os::OsResult<std::vector<std::string>> list() override { return os::os_fail(ENOSYS); }

 private:
  CrashEnv& env_;
  std::uint64_t id_;
};

// The killing call throws before it has changed anything: with die_at 7, six mutating calls take
// effect and the seventh does not. Reads are not counted but throw once the Env is dead. The count
// starts at 1, so a die_at of 0 never matches.
void CrashEnv::step(bool mutating) {
  if (dead_) throw Killed{};
  if (!mutating) return;
  if (++mutations_ == die_at_) {
    dead_ = true;
    throw Killed{};
  }
}

std::uint64_t CrashEnv::unix_time_nanos() const {
  // Later in every call and in every process on the disk, as a real clock.
  disk_.clock_ += 1000;
  // The clock is kept on the disk, and lose_power() leaves it alone, so the next Env goes on from
  // the last reading. It can advance in a const method because disk_ is a reference.
  return 1'700'000'000'000'000'000ull + disk_.clock_;
}

os::OsResult<std::string> CrashEnv::read_file(const fs::path& path, std::size_t max_bytes, os::Follow) {
  step(false);
  if (path == "/proc/self/mountinfo") return std::string(kMountInfo);
  auto id = disk_.find(path);
  if (!id) return std::unexpected(id.error());
  const auto& node = disk_.nodes_.at(*id);
  if (node.folder) return os::os_fail(EISDIR);
  // A file of exactly max_bytes still passes. The bytes are the current ones, synced or not, as a
  // running process would see them.
  if (node.data.size() > max_bytes) return os::os_fail(EFBIG);
  return node.data;
}

os::OsResult<std::size_t> CrashEnv::read_file_into(const fs::path& path, std::span<char> buffer) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  // A file longer than the buffer is cut without an error, and the returned count says how much
  // was copied.
  const std::size_t count = std::min(buffer.size(), text->size());
  std::memcpy(buffer.data(), text->data(), count);
  return count;
}

os::OsResult<std::unique_ptr<os::WritableFile>> CrashEnv::create_file(const fs::path& path, std::uint32_t) {
  step(true);
  auto parent = disk_.find(path.parent_path());
  if (!parent) return std::unexpected(parent.error());
  auto& folder = disk_.nodes_.at(*parent);
  if (!folder.folder) return os::os_fail(ENOTDIR);
  // Creation is exclusive: a file or folder already at the name gives EEXIST and is left as it
  // was.
  if (folder.names.contains(path.filename().string())) return os::os_fail(EEXIST);
  const std::uint64_t id = disk_.add(false);
  // Only the current names change, so a power loss before the folder is synced drops the file,
  // even if its bytes were synced.
  disk_.nodes_.at(*parent).names[path.filename().string()] = id;
  return std::unique_ptr<os::WritableFile>(std::make_unique<CrashFile>(*this, id));
}

os::OsStatus CrashEnv::move(std::uint64_t from_folder, const std::string& from, std::uint64_t to_folder,
                            const std::string& to, bool replace) {
  step(true);
  // Only no-replace moves are counted, and before the other checks, so one that would have failed
  // anyway uses up a number too. Journal replaces made with rename() do not shift the count.
  if (!replace && ++moves_ == fail_move_) return os::os_fail(EIO);
  auto& source = disk_.nodes_.at(from_folder).names;
  auto it = source.find(from);
  if (it == source.end()) return os::os_fail(ENOENT);
  // What a name may hold on the usual Linux file systems.
  if (to.size() > 255) return os::os_fail(ENAMETOOLONG);
  auto& target = disk_.nodes_.at(to_folder).names;
  if (!replace && target.contains(to)) return os::os_fail(EEXIST);
  // The id is copied out first because the erase ends the iterator's life. Source and target may
  // be the same map, which this order allows.
  const std::uint64_t id = it->second;
  source.erase(it);
  // When replacing, the old node loses this name but stays in the node map, so a power loss before
  // the folder sync can bring it back.
  target[to] = id;
  return {};
}

os::OsStatus CrashEnv::rename(const fs::path& from, const fs::path& to) {
  auto from_folder = disk_.find(from.parent_path());
  auto to_folder = disk_.find(to.parent_path());
  if (!from_folder || !to_folder) {
    // The folder lookups above do not pass step(), so the failing path counts its call here and
    // the other one in move(); each rename counts once.
    step(true);
    return os::os_fail(ENOENT);
  }
  return move(*from_folder, from.filename().string(), *to_folder, to.filename().string(), true);
}

os::OsStatus CrashEnv::rename_no_replace(const fs::path& from, const fs::path& to) {
  auto from_folder = disk_.find(from.parent_path());
  auto to_folder = disk_.find(to.parent_path());
  if (!from_folder || !to_folder) {
    step(true);
    return os::os_fail(ENOENT);
  }
  return move(*from_folder, from.filename().string(), *to_folder, to.filename().string(), false);
}

os::OsStatus CrashEnv::remove(const fs::path& path) {
  step(true);
  auto parent = disk_.find(path.parent_path());
  if (!parent) return std::unexpected(parent.error());
  auto& names = disk_.nodes_.at(*parent).names;
  auto it = names.find(path.filename().string());
  if (it == names.end()) return os::os_fail(ENOENT);
  if (disk_.nodes_.at(it->second).folder) return os::os_fail(EISDIR);
  // Only the current name goes. The node and the durable name stay, so the file returns after a
  // power loss unless the folder is synced first.
  names.erase(it);
  return {};
}

os::OsStatus CrashEnv::create_directories(const fs::path& path) {
  // However many folders are missing, this is one mutating call, so a kill here makes none of
  // them. Each new name is durable only once its parent folder is synced.
  step(true);
  std::uint64_t at = kRoot;
  for (const auto& part : parts_of(path)) {
    auto& names = disk_.nodes_.at(at).names;
    auto it = names.find(part);
    if (it == names.end()) {
      const std::uint64_t id = disk_.add(true);
      disk_.nodes_.at(at).names[part] = id;
      at = id;
      continue;
    }
    if (!disk_.nodes_.at(it->second).folder) return os::os_fail(ENOTDIR);
    at = it->second;
  }
  return {};
}

os::OsResult<std::vector<std::string>> CrashEnv::list_directory(const fs::path& path) {
  step(false);
  auto id = disk_.find(path);
  if (!id) return std::unexpected(id.error());
  if (!disk_.nodes_.at(*id).folder) return os::os_fail(ENOTDIR);
  return disk_.names(path);
}

os::OsResult<os::FileInfo> CrashEnv::file_info(const fs::path& path, os::Follow) {
  step(false);
  auto id = disk_.find(path);
  if (!id) return std::unexpected(id.error());
  const auto& node = disk_.nodes_.at(*id);
  os::FileInfo info;
  info.kind = node.folder ? os::FileKind::Directory : os::FileKind::Regular;
  info.size = node.data.size();
  info.mode = 0600;
  info.modified_ns = 1'600'000'000'123'456'789;
  info.device = 1;
  // The node id stands in for the inode and does not change in a move, so a file can be recognised
  // under its new name. The time and mode are fixed for every node.
  info.inode = *id;
  return info;
}

os::OsStatus CrashEnv::sync_directory(const fs::path& path) {
  step(true);
  auto id = disk_.find(path);
  if (!id) return std::unexpected(id.error());
  auto& node = disk_.nodes_.at(*id);
  if (!node.folder) return os::os_fail(ENOTDIR);
  // Covers the names in this folder alone, not the bytes of its files nor the folder's own name in
  // its parent.
  node.durable_names = node.names;
  return {};
}

os::OsResult<std::unique_ptr<os::Folder>> CrashEnv::open_folder(const fs::path& path, os::FolderOpen how) {
  step(false);
  if (how.create) return os::os_fail(ENOSYS);
  auto id = disk_.find(path);
  if (!id) return std::unexpected(id.error());
  if (!disk_.nodes_.at(*id).folder) return os::os_fail(ENOTDIR);
  // The folder is held by id and not by path, so it still refers to the same node after a rename.
  return std::unique_ptr<os::Folder>(std::make_unique<CrashFolder>(*this, *id));
}

}  // namespace rename_test

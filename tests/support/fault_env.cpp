/*
 * Counts and records operations on a wrapped real Env and can make a chosen one go wrong. An
 * intercepted operation first calls `next_call`, which notes it and answers with a `Due`; a
 * nonzero `error()` ends the operation there, otherwise it goes on to the real object, after a
 * `Taken` or `ShortWrite` action where the method has one. Files opened for writing and folders
 * come back wrapped in `File` and `HeldFolder`, so work done through them passes the same gate.
 * Both keep a reference to the FaultEnv, which must outlive them. Counters, record and waiting
 * faults are shared by all of these under one mutex.
 */
#include "support/fault_env.h"

#include <cerrno>
#include <fstream>

namespace test_support {

namespace fs = std::filesystem;

// Zero means "go on", which covers both no fault and the faults that have no errno. Callers
// therefore test `error()` first and look at `fault` afterwards for `Taken` or `ShortWrite`.
int FaultEnv::Due::error() const {
  if (!fault) return 0;
  switch (*fault) {
    case Fault::NoSpace:
      return ENOSPC;
    case Fault::Io:
      return EIO;
    case Fault::NoLinks:
      return EPERM;
    case Fault::ShortWrite:
    case Fault::Taken:
      return 0;
  }
  return 0;
}

std::string FaultEnv::name(Op op) {
  switch (op) {
    case Op::Create:
      return "create";
    case Op::Write:
      return "write";
    case Op::Sync:
      return "sync";
    case Op::Close:
      return "close";
    case Op::Link:
      return "link";
    case Op::Rename:
      return "rename";
    case Op::RenameNoReplace:
      return "rename-no-replace";
    case Op::Remove:
      return "remove";
    case Op::OpenFolder:
      return "open-folder";
    case Op::SyncFolder:
      return "sync-folder";
    case Op::Read:
      return "read";
  }
  return "?";
}

std::string FaultEnv::name(Fault fault) {
  switch (fault) {
    case Fault::NoSpace:
      return "no space";
    case Fault::Io:
      return "I/O error";
    case Fault::ShortWrite:
      return "short write";
    case Fault::Taken:
      return "name taken";
    case Fault::NoLinks:
      return "no links";
  }
  return "?";
}

// `nth` becomes a countdown that only calls of the same `op` lower. With `inject(Op::Write, 3,
// ...)` two writes take it from 3 to 1 and the third fires it. A value of 0 or less fires on the
// next call, as 1 does.
void FaultEnv::inject(Op op, int nth, Fault fault) {
  std::lock_guard lock(mutex_);
  injected_.push_back({op, nth, fault});
}

// Drops the faults still waiting and resets `fired_`, but leaves the call counts and the record as
// they are.
void FaultEnv::clear_faults() {
  std::lock_guard lock(mutex_);
  injected_.clear();
  fired_ = false;
}

// Counts calls that were failed by a fault too, since counting comes before the fault is looked
// up.
int FaultEnv::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<std::string> FaultEnv::accesses() const {
  std::lock_guard lock(mutex_);
  return accesses_;
}

// Turns true when a fault is taken for a call, even if that method has no action for it: a `Taken`
// injected on `Op::Sync` is used up and marked in the record, yet the sync goes on as usual.
bool FaultEnv::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

FaultEnv::Due FaultEnv::next_call(Op op, std::string line) {
  // The hook runs before the lock is taken, because the mutex is not recursive and the hook may
  // itself call `inject` or `calls`. A fault it injects with `nth` 1 for the same operation hits
  // this very call. The line it sees does not yet carry " (fault)".
  if (on_call) on_call(op, line);
  std::lock_guard lock(mutex_);
  ++calls_[op];
  Due due;
  for (auto it = injected_.begin(); it != injected_.end(); ++it) {
    // The operation is compared first, so calls of other operations leave the countdown alone.
    if (it->op != op || --it->countdown > 0) continue;
    due.fault = it->fault;
    // A fault works once. Erasing invalidates the iterator, so the loop has to end in this round.
    injected_.erase(it);
    fired_ = true;
    line += " (fault)";
    break;
  }
  accesses_.push_back(std::move(line));
  return due;
}

namespace {

// Writes straight to the file system, so the extra file is neither counted nor recorded and cannot
// set off another fault. An existing file at the path has its content replaced.
void put_taken(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << FaultEnv::kTakenContent;
}

// Expects the real folder, not a `HeldFolder`: through the wrapper, this create and write would be
// counted and could use up injected faults. When the file cannot be created, the call under test
// simply goes on.
void put_taken(os::Folder& folder, std::string_view name) {
  if (auto file = folder.create_file(name, 0644)) {
    base::ignore_result((*file)->write_some(FaultEnv::kTakenContent),
                        "a best-effort stand-in; what matters is that the name is taken");
    base::ignore_result((*file)->close(), "a best-effort stand-in; what matters is that the name is taken");
  }
}

}  // namespace

// Passes a real file's calls on, with writes, syncs and closes going through the gate; `truncate`,
// `seek` and `set_mode` are neither counted nor failed.
class FaultEnv::File final : public os::WritableFile {
 public:
  File(FaultEnv& env, std::unique_ptr<os::WritableFile> real, std::string name)
      : env_(env), real_(std::move(real)), name_(std::move(name)) {}
  os::OsResult<std::size_t> write_some(std::string_view data) override {
    // The record holds the size offered, before any halving.
    auto due = env_.next_call(Op::Write, "write " + name_ + " " + std::to_string(data.size()));
    if (due.error() != 0) return os::os_fail(due.error());
    // With 5 bytes, the real file gets the first 2 and the caller sees its count. A single byte is
    // passed whole, since half of it would be an empty write.
    if (due.fault == Fault::ShortWrite && data.size() > 1) data = data.substr(0, data.size() / 2);
    return real_->write_some(data);
  }
  os::OsStatus sync() override {
    auto due = env_.next_call(Op::Sync, "sync " + name_);
    if (due.error() != 0) return os::os_fail(due.error());
    return real_->sync();
  }
  os::OsStatus truncate(std::uint64_t size) override { return real_->truncate(size); }
  os::OsStatus seek(std::uint64_t offset) override { return real_->seek(offset); }
  os::OsStatus set_mode(std::uint32_t mode) override { return real_->set_mode(mode); }
  os::OsStatus close() override {
    auto due = env_.next_call(Op::Close, "close " + name_);
    // The real file is closed even when a fault is due, so an injected close error does not leave
    // it open. The fault's errno then wins over the real result.
    auto closed = real_->close();
    if (due.error() != 0) return os::os_fail(due.error());
    return closed;
  }

 private:
  FaultEnv& env_;
  std::unique_ptr<os::WritableFile> real_;
  std::string name_;
};

// Wraps a held folder. Its record lines carry only entry names, so equal names in two folders give
// equal lines. `location`, `info`, `file_info` and `list` pass through uncounted.
class FaultEnv::HeldFolder final : public os::Folder {
 public:
  HeldFolder(FaultEnv& env, std::unique_ptr<os::Folder> real) : env_(env), real_(std::move(real)) {}
  os::OsResult<fs::path> location() const override { return real_->location(); }
  os::OsResult<os::FileInfo> info() const override { return real_->info(); }
  os::OsResult<os::FileInfo> file_info(std::string_view name, os::Follow follow) override {
    return real_->file_info(name, follow);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(std::string_view name, std::uint32_t mode) override {
    auto due = env_.next_call(Op::Create, "create " + std::string(name));
    if (due.error() != 0) return os::os_fail(due.error());
    // The extra file is put there first and the real call still runs, so the caller gets the real
    // folder's own answer to a name in use.
    if (due.fault == Fault::Taken) put_taken(*real_, name);
    return wrap(real_->create_file(name, mode), name);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> open_for_writing(std::string_view name, std::uint32_t mode,
                                                                   bool truncate) override {
    // Shares the `Op::Create` count with `create_file`, though its line starts with "open".
    // `Taken` has no action here.
    auto due = env_.next_call(Op::Create, "open " + std::string(name));
    if (due.error() != 0) return os::os_fail(due.error());
    return wrap(real_->open_for_writing(name, mode, truncate), name);
  }
  os::OsResult<std::unique_ptr<os::ReadableFile>> open_file(std::string_view name) override {
    auto due = env_.next_call(Op::Read, "read " + std::string(name));
    if (due.error() != 0) return os::os_fail(due.error());
    // The file is handed out unwrapped: opening it counts as one `Op::Read`, while later reads
    // from it are not seen.
    return real_->open_file(name);
  }
  os::OsStatus link(std::string_view from, os::Folder& into, std::string_view to) override {
    auto due = env_.next_call(Op::Link, "link " + std::string(from) + " -> " + std::string(to));
    if (due.error() != 0) return os::os_fail(due.error());
    // The name is taken in the target folder `into`, which may differ from this one. Both steps
    // use the unwrapped folder, so the real folder is given a real one to work with.
    if (due.fault == Fault::Taken) put_taken(unwrap(into), to);
    return real_->link(from, unwrap(into), to);
  }
  os::OsStatus rename(std::string_view from, os::Folder& into, std::string_view to) override {
    auto due = env_.next_call(Op::Rename, "rename " + std::string(from) + " -> " + std::string(to));
    if (due.error() != 0) return os::os_fail(due.error());
    if (due.fault == Fault::Taken) put_taken(unwrap(into), to);
    return real_->rename(from, unwrap(into), to);
  }
  os::OsStatus rename_no_replace(std::string_view from, os::Folder& into, std::string_view to) override {
    auto due = env_.next_call(Op::RenameNoReplace, "rename-no-replace " + std::string(from) + " -> " + std::string(to));
    if (due.error() != 0) return os::os_fail(due.error());
    if (due.fault == Fault::Taken) put_taken(unwrap(into), to);
    return real_->rename_no_replace(from, unwrap(into), to);
  }
  os::OsStatus remove(std::string_view name) override {
    auto due = env_.next_call(Op::Remove, "remove " + std::string(name));
    if (due.error() != 0) return os::os_fail(due.error());
    return real_->remove(name);
  }
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(std::string_view name, bool create) override {
    auto due = env_.next_call(Op::OpenFolder, "open-folder " + std::string(name));
    if (due.error() != 0) return os::os_fail(due.error());
    auto folder = real_->open_folder(name, create);
    if (!folder) return std::unexpected(folder.error());
    // Wrapped again, so work in nested folders stays under the same counts and faults.
    return std::make_unique<HeldFolder>(env_, std::move(*folder));
  }
  os::OsResult<std::unique_ptr<os::Folder>> make_folder(std::string_view name, std::uint32_t mode) override {
    // Counts together with `open_folder`, so an `nth` for `Op::OpenFolder` has to include both
    // kinds of call.
    auto due = env_.next_call(Op::OpenFolder, "make-folder " + std::string(name));
    if (due.error() != 0) return os::os_fail(due.error());
    auto folder = real_->make_folder(name, mode);
    if (!folder) return std::unexpected(folder.error());
    return std::make_unique<HeldFolder>(env_, std::move(*folder));
  }
  os::OsStatus remove_folder(std::string_view name) override {
    auto due = env_.next_call(Op::Remove, "remove-folder " + std::string(name));
    if (due.error() != 0) return os::os_fail(due.error());
    return real_->remove_folder(name);
  }
  os::OsResult<std::vector<std::string>> list() override { return real_->list(); }
  os::OsStatus sync() override {
    auto due = env_.next_call(Op::SyncFolder, "sync-folder");
    if (due.error() != 0) return os::os_fail(due.error());
    return real_->sync();
  }

 private:
  os::OsResult<std::unique_ptr<os::WritableFile>> wrap(os::OsResult<std::unique_ptr<os::WritableFile>> file,
                                                       std::string_view name) {
    // A real error is passed on unchanged; only a file that did open is wrapped.
    if (!file) return std::unexpected(file.error());
    return std::make_unique<File>(env_, std::move(*file), std::string(name));
  }
  // Gives the real folder inside a `HeldFolder`, or the folder itself when it is of another type.
  // It takes off one layer only.
  static os::Folder& unwrap(os::Folder& folder) {
    auto* held = dynamic_cast<HeldFolder*>(&folder);
    return held ? *held->real_ : folder;
  }
  FaultEnv& env_;
  std::unique_ptr<os::Folder> real_;
};

os::OsResult<std::string> FaultEnv::read_file(const fs::path& path, std::size_t max_bytes, os::Follow follow) {
  auto due = next_call(Op::Read, "read " + path.string());
  if (due.error() != 0) return os::os_fail(due.error());
  return real_.read_file(path, max_bytes, follow);
}

// Has the same operation and the same line text as `read_file`, so the record does not tell the
// two apart.
os::OsResult<std::size_t> FaultEnv::read_file_into(const fs::path& path, std::span<char> buffer) {
  auto due = next_call(Op::Read, "read " + path.string());
  if (due.error() != 0) return os::os_fail(due.error());
  return real_.read_file_into(path, buffer);
}

os::OsResult<std::unique_ptr<os::WritableFile>> FaultEnv::create_file(const fs::path& path, std::uint32_t mode) {
  auto due = next_call(Op::Create, "create " + path.string());
  if (due.error() != 0) return os::os_fail(due.error());
  if (due.fault == Fault::Taken) put_taken(path);
  auto file = real_.create_file(path, mode);
  if (!file) return std::unexpected(file.error());
  // The file is given only its last path part: after "create /x/y", a write of 5 bytes is recorded
  // as "write y 5".
  return std::make_unique<File>(*this, std::move(*file), path.filename().string());
}

os::OsStatus FaultEnv::rename(const fs::path& from, const fs::path& to) {
  auto due = next_call(Op::Rename, "rename " + from.string() + " -> " + to.string());
  if (due.error() != 0) return os::os_fail(due.error());
  // The file is written at `to` before the real rename, which then finds the target present.
  if (due.fault == Fault::Taken) put_taken(to);
  return real_.rename(from, to);
}

os::OsStatus FaultEnv::rename_no_replace(const fs::path& from, const fs::path& to) {
  auto due = next_call(Op::RenameNoReplace, "rename-no-replace " + from.string() + " -> " + to.string());
  if (due.error() != 0) return os::os_fail(due.error());
  if (due.fault == Fault::Taken) put_taken(to);
  return real_.rename_no_replace(from, to);
}

os::OsStatus FaultEnv::remove(const fs::path& path) {
  auto due = next_call(Op::Remove, "remove " + path.string());
  if (due.error() != 0) return os::os_fail(due.error());
  return real_.remove(path);
}

os::OsStatus FaultEnv::sync_directory(const fs::path& path) {
  // Shares `Op::SyncFolder` with a held folder's `sync`, whose line has no path.
  auto due = next_call(Op::SyncFolder, "sync-folder " + path.string());
  if (due.error() != 0) return os::os_fail(due.error());
  return real_.sync_directory(path);
}

os::OsResult<std::unique_ptr<os::Folder>> FaultEnv::open_folder(const fs::path& path, os::FolderOpen how) {
  auto due = next_call(Op::OpenFolder, "open-folder " + path.string());
  if (due.error() != 0) return os::os_fail(due.error());
  auto folder = real_.open_folder(path, how);
  if (!folder) return std::unexpected(folder.error());
  // The folder's entries are reached from here on by name, through the wrapper, and are counted in
  // this same object.
  return std::make_unique<HeldFolder>(*this, std::move(*folder));
}

}  // namespace test_support

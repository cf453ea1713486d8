// rename_batches: the batch renamer through its library entry, as the
// batch_rename_files command runs it (the plan check, then the journalled
// two-phase run), over one folder in batches of 500, with the fsyncs counted.
//   run      renames every <from>NNNNNN.jpg to <to>NNNNNN.jpg; one JSON line
//   recover  settles the pending journal, as recover_batch_rename does;
//            --skip-one-move-back (a test switch of the kill loop) leaves the
//            first move of the recovery undone while reporting it done
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "native_runtime/batch_rename/engine.h"
#include "native_runtime/batch_rename/plan.h"
#include "os/system_env.h"
#include "payload/json.h"

namespace {

namespace br = native_runtime::batch_rename;
namespace fs = std::filesystem;

// A file whose syncs are counted.
class CountedFile final : public os::WritableFile {
 public:
  // Takes ownership of the real file but only borrows the counter, so the counter must outlive the
  // file. In this program it sits inside BenchEnv, which therefore has to stay alive as long as a
  // file made through it is in use.
  CountedFile(std::unique_ptr<os::WritableFile> real, std::uint64_t& syncs) : real_(std::move(real)), syncs_(syncs) {}
  os::OsResult<std::size_t> write_some(std::string_view data) override { return real_->write_some(data); }
  os::OsStatus sync() override {
    // Counted before the real call, so a sync that fails is counted as well.
    ++syncs_;
    return real_->sync();
  }
  os::OsStatus truncate(std::uint64_t size) override { return real_->truncate(size); }
  os::OsStatus seek(std::uint64_t offset) override { return real_->seek(offset); }
  os::OsStatus set_mode(std::uint32_t mode) override { return real_->set_mode(mode); }
  os::OsStatus close() override { return real_->close(); }

 private:
  std::unique_ptr<os::WritableFile> real_;
  std::uint64_t& syncs_;
};

// What the pass-through Env and its folders share: the syncs counted, and
// the test switch. With `skip_next_move`, the next no-replace rename, whole
// path or inside held folders, is reported done and not made.
struct BenchCounters {
  // File syncs, held-folder syncs and whole-path folder syncs all add to this one number. run
  // divides it by the batches.
  std::uint64_t syncs = 0;
  // One-shot: recover sets it before the recovery starts, and skip clears it on the first move it
  // swallows.
  bool skip_next_move = false;
  // The swallowed move as "from -> to". It stays empty when the switch was off or no such move
  // came, and recover prints it either way.
  std::string skipped;

  // Answers true at most once for each time the switch is set. The caller must then return success
  // without touching the disk, which is what both rename_no_replace overrides do.
  bool skip(const std::string& from, const std::string& to) {
    if (!skip_next_move) return false;
    skip_next_move = false;
    skipped = from + " -> " + to;
    return true;
  }
};

// The one place where files get their counter, shared by BenchFolder and BenchEnv. A new call that
// hands out a writable file has to pass it through here, or its syncs go missing from the figures.
std::unique_ptr<os::WritableFile> counted(std::unique_ptr<os::WritableFile> file, BenchCounters& counters) {
  return std::make_unique<CountedFile>(std::move(file), counters.syncs);
}

// A folder held open through the Env, with its syncs and those of files
// made in it counted, and its no-replace moves under the test switch.
class BenchFolder final : public os::Folder {
 public:
  // Owns the real folder and borrows the counters of the BenchEnv it came from, as the folders and
  // files opened from it do in turn.
  BenchFolder(std::unique_ptr<os::Folder> real, BenchCounters& counters)
      : real_(std::move(real)), counters_(counters) {}

  os::OsResult<fs::path> location() const override { return real_->location(); }
  os::OsResult<os::FileInfo> info() const override { return real_->info(); }
  os::OsResult<os::FileInfo> file_info(std::string_view name, os::Follow follow) override {
    return real_->file_info(name, follow);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(std::string_view name, std::uint32_t mode) override {
    auto file = real_->create_file(name, mode);
    // A failure goes back unchanged; only a file that was really made is wrapped.
    if (!file) return file;
    return counted(std::move(*file), counters_);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> open_for_writing(std::string_view name, std::uint32_t mode,
                                                                   bool truncate) override {
    auto file = real_->open_for_writing(name, mode, truncate);
    if (!file) return file;
    return counted(std::move(*file), counters_);
  }
  // Handed out unwrapped, because only writable files have their syncs counted.
  os::OsResult<std::unique_ptr<os::ReadableFile>> open_file(std::string_view name) override {
    return real_->open_file(name);
  }
  os::OsStatus link(std::string_view from, os::Folder& into, std::string_view to) override {
    // `into` arrives as the wrapper the caller holds, so it is peeled before the real folder sees
    // it. The same goes for the two renames below.
    return real_->link(from, unwrap(into), to);
  }
  os::OsStatus rename(std::string_view from, os::Folder& into, std::string_view to) override {
    // A replacing rename is not under the test switch and is always made.
    return real_->rename(from, unwrap(into), to);
  }
  os::OsStatus rename_no_replace(std::string_view from, os::Folder& into, std::string_view to) override {
    // The empty status reads as success, so the caller goes on as if the move had happened while
    // the file still has its old name.
    if (counters_.skip(full(*this, from), full(into, to))) return {};
    return real_->rename_no_replace(from, unwrap(into), to);
  }
  os::OsStatus remove(std::string_view name) override { return real_->remove(name); }
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(std::string_view name, bool create) override {
    // Folders reached from a held folder are wrapped too, so counting and the test switch reach
    // down to every level opened this way.
    return held(real_->open_folder(name, create), counters_);
  }
  os::OsResult<std::unique_ptr<os::Folder>> make_folder(std::string_view name, std::uint32_t mode) override {
    return held(real_->make_folder(name, mode), counters_);
  }
  os::OsStatus remove_folder(std::string_view name) override { return real_->remove_folder(name); }
  os::OsResult<std::vector<std::string>> list() override { return real_->list(); }
  os::OsStatus sync() override {
    ++counters_.syncs;
    return real_->sync();
  }

  // Wraps a folder result and passes an error through. It is public and static because
  // BenchEnv::open_folder needs the same step for the first folder of a chain.
  static os::OsResult<std::unique_ptr<os::Folder>> held(os::OsResult<std::unique_ptr<os::Folder>> folder,
                                                         BenchCounters& counters) {
    if (!folder) return folder;
    return std::unique_ptr<os::Folder>(std::make_unique<BenchFolder>(std::move(*folder), counters));
  }

 private:
  // The real folder calls take only real folders as their `into`.
  static os::Folder& unwrap(os::Folder& folder) {
    // A folder that is not a BenchFolder is passed on as it is, so both kinds are accepted.
    auto* bench = dynamic_cast<BenchFolder*>(&folder);
    return bench ? *bench->real_ : folder;
  }
  // Builds text for the skipped-move report only, never a path to act on. If the location cannot
  // be read, "?" takes its place and the report still names the file, as in "?/photo_000001.jpg".
  static std::string full(const os::Folder& folder, std::string_view name) {
    auto at = folder.location();
    return ((at ? *at : fs::path("?")) / std::string(name)).string();
  }

  std::unique_ptr<os::Folder> real_;
  BenchCounters& counters_;
};

// The real Env, counting the syncs of files and folders made through it,
// whole path or through held folders, with the test switch on both roads.
class BenchEnv final : public os::Env {
 public:
  // The real Env is borrowed and must outlive this one; run and recover declare it first for that
  // reason.
  explicit BenchEnv(os::Env& real) : real_(real) {}
  // Public because run reads the sync count and recover sets the switch and reads the skipped
  // move. Files and folders made here keep references into it, so the BenchEnv must stay in place
  // while they live.
  BenchCounters counters;

  std::optional<std::string> variable(std::string_view name) const override { return real_.variable(name); }
  std::vector<std::pair<std::string, std::optional<std::string>>> variable_overrides() const override {
    return real_.variable_overrides();
  }
  os::OsResult<fs::path> executable_path() const override { return real_.executable_path(); }
  std::uint64_t unix_time_nanos() const override { return real_.unix_time_nanos(); }
  std::uint64_t monotonic_millis() const override { return real_.monotonic_millis(); }
  void sleep_for(std::chrono::milliseconds duration) override { real_.sleep_for(duration); }
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    real_.schedule_after(delay, std::move(task));
  }
  os::OsResult<std::string> read_file(const fs::path& path, std::size_t max_bytes, os::Follow follow) override {
    return real_.read_file(path, max_bytes, follow);
  }
  os::OsResult<std::size_t> read_file_into(const fs::path& path, std::span<char> buffer) override {
    return real_.read_file_into(path, buffer);
  }
  os::OsResult<std::unique_ptr<os::WritableFile>> create_file(const fs::path& path, std::uint32_t mode) override {
    auto file = real_.create_file(path, mode);
    if (!file) return file;
    return counted(std::move(*file), counters);
  }
  os::OsStatus rename(const fs::path& from, const fs::path& to) override { return real_.rename(from, to); }
  os::OsStatus rename_no_replace(const fs::path& from, const fs::path& to) override {
    // The whole-path twin of the check in BenchFolder. Both use the same switch, so one move in
    // total is skipped, whichever way the recovery makes its moves.
    if (counters.skip(from.string(), to.string())) return {};
    return real_.rename_no_replace(from, to);
  }
  os::OsStatus remove(const fs::path& path) override { return real_.remove(path); }
  os::OsStatus create_directories(const fs::path& path) override { return real_.create_directories(path); }
  os::OsResult<std::vector<std::string>> list_directory(const fs::path& path) override {
    return real_.list_directory(path);
  }
  os::OsResult<os::FileInfo> file_info(const fs::path& path, os::Follow follow) override {
    return real_.file_info(path, follow);
  }
  os::OsStatus sync_directory(const fs::path& path) override {
    // Added to the same count as file syncs, so syncs_per_batch covers both kinds.
    ++counters.syncs;
    return real_.sync_directory(path);
  }
  os::OsResult<std::unique_ptr<os::Folder>> open_folder(const fs::path& path, os::FolderOpen how) override {
    return BenchFolder::held(real_.open_folder(path, how), counters);
  }

 private:
  os::Env& real_;
};

// Uses the steady clock, so a change of the system time during a run cannot bend the figures.
double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lists the folder once, then validates and runs one plan per batch. The first error ends the run
// with code 1 and no JSON line; batches finished before it stay renamed.
int run(const fs::path& folder, const fs::path& data, const std::string& from, const std::string& to,
        std::size_t batch) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The prefix is the only test: neither the digits, the extension nor the kind of entry is
    // looked at.
    if (name.starts_with(from)) names.push_back(name);
  }
  // Directory order is unspecified; sorting gives the same batches for the same names on each run.
  std::sort(names.begin(), names.end());
  os::SystemEnv system;
  BenchEnv env(system);
  std::vector<double> batch_seconds;
  // The clock starts after listing and sorting, so the figures cover only the batches.
  const auto start = std::chrono::steady_clock::now();
  // The last batch may be short: 1200 names at 500 give 500, 500 and 200. A batch of 0 would never
  // advance, which the range check in main rules out.
  for (std::size_t first = 0; first < names.size(); first += batch) {
    const auto batch_start = std::chrono::steady_clock::now();
    std::vector<br::Entry> entries;
    // The source is a full path, the target a bare name: with the default prefixes,
    // photo_000123.jpg becomes holiday_000123.jpg.
    for (std::size_t i = first; i < std::min(names.size(), first + batch); ++i)
      entries.push_back(br::Entry{(folder / names[i]).string(), to + names[i].substr(from.size())});
    // Validation goes through the counting Env and lies inside the batch's time, so its cost is
    // part of the result.
    auto plan = br::validate_rename_entries(env, entries);
    if (!plan) {
      std::cerr << "rename_batches: " << plan.error() << "\n";
      return 1;
    }
    if (auto done = br::run_rename_journal(env, data, *plan, std::nullopt); !done) {
      std::cerr << "rename_batches: " << done.error() << "\n";
      return 1;
    }
    batch_seconds.push_back(since(batch_start));
  }
  const double seconds = since(start);
  const std::size_t batches = batch_seconds.size();
  // Sorted for the median, taken at index batches / 2: the second of three, the third of four.
  // With no batches the JSON gives 0.0 and nothing is indexed or divided.
  std::sort(batch_seconds.begin(), batch_seconds.end());
  const payload::Json out{{"renamed", names.size()},
                          {"batches", batches},
                          {"seconds", seconds},
                          {"median_batch_seconds", batches ? batch_seconds[batches / 2] : 0.0},
                          {"syncs_per_batch", batches ? double(env.counters.syncs) / double(batches) : 0.0}};
  std::cout << out.dump() << "\n";
  return 0;
}

int recover(const fs::path& data, bool skip_one) {
  os::SystemEnv system;
  BenchEnv env(system);
  // Has to be set before the recovery call, since the first no-replace move uses it up.
  env.counters.skip_next_move = skip_one;
  auto count = br::recover_pending_rename(env, data);
  if (!count) {
    std::cerr << "rename_batches: " << count.error() << "\n";
    return 1;
  }
  std::cout << payload::Json{{"recovered", *count}, {"skipped", env.counters.skipped}}.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Runs the batch renamer through its library entry"};
  cli.require_subcommand(1);
  std::string folder;
  std::string data;
  std::string from = "photo_";
  std::string to = "holiday_";
  std::size_t batch = 500;
  bool skip_one = false;
  auto* run_cmd = cli.add_subcommand("run", "rename the folder's files in batches");
  run_cmd->add_option("--folder", folder, "folder of the files")->required();
  run_cmd->add_option("--from", from, "prefix of the old names");
  run_cmd->add_option("--to", to, "prefix of the new names");
  // The lower bound keeps the batch loop in run moving forward.
  run_cmd->add_option("--batch", batch, "entries per call")->check(CLI::Range(1, 500));
  auto* recover_cmd = cli.add_subcommand("recover", "settle the pending journal");
  recover_cmd->add_flag("--skip-one-move-back", skip_one, "test switch: one move of the recovery is left undone");
  // Both subcommands write into the same variable; only one of them can be given, so they cannot
  // clash.
  for (auto* sub : {run_cmd, recover_cmd})
    sub->add_option("--data", data, "the application data folder (the journals)")->required();
  // Returns from main by itself on a bad command line or a help request.
  CLI11_PARSE(cli, argc, argv);
  if (run_cmd->parsed()) return run(fs::absolute(folder), fs::absolute(data), from, to, batch);
  return recover(fs::absolute(data), skip_one);
}

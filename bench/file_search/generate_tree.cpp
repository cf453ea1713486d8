// file-search-tree: the file search benchmark's name sets. From a seed and a
// name count it creates the same synthetic tree byte for byte (sparse sizes,
// seeded times), and from a list of real paths (the installed packages' file
// lists) the same names as empty files; beside each tree it writes
// names.txt (one path per line, relative to the tree) and queries.json (the
// query of each class with its literal form for the peer).
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tree_names.h"

namespace {

namespace fs = std::filesystem;
using bench_file_search::SeededRandom;
using Json = nlohmann::ordered_json;

// Counted as the depth of files: a file in the deepest folder has a path of at most 12 parts. It
// bounds the synthetic tree only; real paths keep their own depth.
constexpr int kMaxDepth = 12;
// 2005-01-01 .. 2026-01-01, the span of the seeded times.
constexpr std::int64_t kFirstTime = 1104537600;
// 7670 days in seconds, which is 21 years with five leap days. Draws lie below it, so no time
// reaches the end date.
constexpr std::int64_t kTimeSpan = 662688000;

// A folder's place in Plan::folders is its identity: files refer to it by index.
struct Folder {
  std::string path;  // relative to the tree, "" for the tree itself
  int depth = 0;     // of the files inside it: 1 for the tree's own files
  std::int64_t time = 0;
};

// `folder` is an index into Plan::folders, which is why that list may grow but must not be
// reordered once files point into it.
struct File {
  std::uint32_t folder = 0;
  std::string name;
  std::uint64_t size = 0;
  std::int64_t time = 0;
};

// Entry 0 is the tree itself, and each folder comes after its parent. write_tree relies on this
// twice: it creates folders front to back and sets their times back to front.
struct Plan {
  std::vector<Folder> folders;
  std::vector<File> files;
};

// Ends the process at once with code 2. Nothing written so far is removed, so a half-made tree
// stays on disk and has to be cleared before the next run.
[[noreturn]] void die(const std::string& message) {
  std::cerr << "file-search-tree: " << message << "\n";
  std::exit(2);
}

// The tree's own folder has an empty path, and joining it blindly would put a "/" in front of
// top-level files.
std::string relative_path(const Plan& plan, const File& file) {
  const auto& folder = plan.folders[file.folder].path;
  return folder.empty() ? file.name : folder + "/" + file.name;
}

// Makes folders first, then their times, then the files, all from one random sequence. The tree
// depends on the order of the draws: one more or one fewer anywhere changes everything after it,
// so the same seed would no longer give the same tree.
Plan plan_synthetic(std::uint64_t names, std::uint64_t seed) {
  SeededRandom random(seed);
  Plan plan;
  // Six folders per hundred names, the tree itself included: 1,000,000 names give 60,000 folders,
  // and 10 names still give one.
  const std::uint64_t folder_count = std::max<std::uint64_t>(1, names * 6 / 100);
  plan.folders.push_back({"", 1, 0});
  // Holds folder and file paths alike, relative to the tree.
  std::unordered_set<std::string> taken;
  while (plan.folders.size() < folder_count) {
    // Half the folders hang below any earlier folder (bushy levels), half
    // below one of the last few made (deep chains).
    const auto count = plan.folders.size();
    // The second form picks among the last 24 folders, or fewer at the start. A parent already at
    // the depth limit is drawn again from all folders; the tree itself has depth 1, so there is
    // always one that fits.
    std::size_t parent = random.chance(50) ? random.below(count) : count - 1 - random.below(std::min<std::size_t>(count, 24));
    while (plan.folders[parent].depth >= kMaxDepth) parent = random.below(count);
    std::string path = plan.folders[parent].path;
    if (!path.empty()) path += '/';
    path += bench_file_search::folder_name(random);
    // A repeated path gets the current folder count as a suffix. If even that is taken, the round
    // is dropped and a new folder is drawn, with the random sequence already further on.
    if (taken.count(path) != 0) path += fmt::format(" {}", count);
    if (!taken.insert(path).second) continue;
    plan.folders.push_back({std::move(path), plan.folders[parent].depth + 1, 0});
  }
  for (auto& folder : plan.folders) folder.time = kFirstTime + static_cast<std::int64_t>(random.below(kTimeSpan));

  // A tenth of the files go to one folder in a hundred: a few big folders.
  const std::size_t big_folders = std::max<std::size_t>(1, plan.folders.size() / 100);
  // Folder paths stay taken: no file may have a folder's path.
  plan.files.reserve(names);
  // The big folders are simply the first ones in the list. With 1,000,000 names that is 600 of
  // 60,000: they share about 100,000 files on top of the roughly 15 that each folder gets from the
  // even draw.
  for (std::uint64_t i = 0; i < names; ++i) {
    File file;
    file.folder = static_cast<std::uint32_t>(random.chance(10) ? random.below(big_folders)
                                                               : random.below(plan.folders.size()));
    file.name = bench_file_search::file_name(random);
    std::string key = relative_path(plan, file);
    // Each try starts from the unchanged name, so a third "a.txt" becomes "a (3).txt" and not "a
    // (2) (3).txt". The name is replaced only when its path is free, and the loop condition then
    // records that path and ends the loop.
    for (std::uint64_t n = 2; !taken.insert(key).second; ++n) {
      const auto dot = file.name.rfind('.');
      // The number goes in front of the last dot to keep the extension. Names without a dot, or
      // with their only dot in front like ".profile", get it at the end.
      const auto at = dot == std::string::npos || dot == 0 ? file.name.size() : dot;
      std::string name = file.name;
      name.insert(at, fmt::format(" ({})", n));
      // 255 bytes is the usual limit for one name on Linux. The cut is made at the front so that
      // the new number and the extension survive.
      if (name.size() > 255) name.erase(0, name.size() - 255);
      key = relative_path(plan, File{file.folder, name});
      if (taken.count(key) == 0) file.name = std::move(name);
    }
    // Sizes spread over orders of magnitude, up to 4 GiB; sparse on disk.
    const auto bits = random.below(33);
    // Drawing the number of bits first spreads the sizes evenly over powers of two rather than
    // over bytes: 10 bits give a size below 1024, 32 bits one below 4 GiB.
    file.size = bits == 0 ? 0 : random.below(std::uint64_t{1} << bits);
    file.time = kFirstTime + static_cast<std::int64_t>(random.below(kTimeSpan));
    plan.files.push_back(std::move(file));
  }
  return plan;
}

// The real name set: every listed path below "/" that no other path lies
// under is a file; the others are folders.
Plan plan_real(const fs::path& list, std::uint64_t seed) {
  // Reads, cleans and sorts the list, finds out which paths are folders, then builds the plan.
  // Sizes stay zero; only the times are seeded.
  std::ifstream in(list);
  if (!in) die("cannot read " + list.string());
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    // Drops empty and relative lines and the root itself, which package lists may name.
    if (line.size() < 2 || line[0] != '/' || line == "/.") continue;
    while (line.size() > 1 && line.back() == '/') line.pop_back();
    if (line.find("/../") != std::string::npos || line.find("/./") != std::string::npos) continue;
    // Without the leading "/" the path is relative to the tree.
    paths.push_back(line.substr(1));
  }
  // Several packages can list the same path, and a duplicate would fail later when the file is
  // created a second time. Sorting also makes the plan independent of the order of the list.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // Every proper prefix of every path: "usr/bin/ls" adds "usr" and "usr/bin". A listed folder with
  // nothing listed below it is not in here and becomes an empty file.
  std::unordered_set<std::string> folders;
  for (const auto& path : paths)
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      folders.insert(path.substr(0, slash));

  SeededRandom random(seed);
  Plan plan;
  plan.folders.push_back({"", 1, 0});
  // Path to index in plan.folders. The tree itself is entered up front, matching the folder pushed
  // just before.
  std::unordered_map<std::string, std::uint32_t> folder_index{{"", 0}};
  // Walks the path from the top and adds each folder it meets for the first time, so parents land
  // in the list before their children. Returns the index of the innermost folder, or 0 for a path
  // without "/".
  auto folder_of = [&](const std::string& path) {
    std::uint32_t at = 0;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      auto prefix = path.substr(0, slash);
      // The index is taken before the push, so it is the slot the new folder is about to fill.
      auto [it, added] = folder_index.try_emplace(prefix, static_cast<std::uint32_t>(plan.folders.size()));
      if (added) plan.folders.push_back({prefix, plan.folders[at].depth + 1, 0});
      at = it->second;
    }
    return at;
  };
  for (const auto& path : paths) {
    if (folders.count(path)) continue;
    const auto folder = folder_of(path);
    // For a top-level path rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    plan.files.push_back({folder, path.substr(path.rfind('/') + 1), 0, 0});
  }
  for (auto& folder : plan.folders) folder.time = kFirstTime + static_cast<std::int64_t>(random.below(kTimeSpan));
  for (auto& file : plan.files) file.time = kFirstTime + static_cast<std::int64_t>(random.below(kTimeSpan));
  return plan;
}

// Stops before writing when the file system holding `out` lacks the inodes
// or the room the plan takes (metadata, names.txt and a margin).
void check_room(const fs::path& out, const Plan& plan) {
  // `out` must exist by now; main creates it before calling.
  struct statvfs info {};
  if (::statvfs(out.c_str(), &info) != 0) die(fmt::format("cannot read free space of {}: {}", out.string(), std::strerror(errno)));
  const std::uint64_t inodes_needed = plan.files.size() + plan.folders.size() + 1000;
  // Allows 8 KiB per folder, 600 bytes per file and 256 MiB of margin. One million files in 60,000
  // folders need about 1296 MiB. File sizes are left out because the files are sparse.
  const std::uint64_t bytes_needed = plan.folders.size() * 8192 + plan.files.size() * 600 + (std::uint64_t{256} << 20);
  // f_favail and f_bavail are what an unprivileged process may use, without the share reserved for
  // root.
  const std::uint64_t inodes_free = info.f_favail;
  const std::uint64_t bytes_free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // Some file systems make inodes on demand and report a total of 0; the inode check is skipped
  // there.
  if (info.f_files != 0 && inodes_free < inodes_needed)
    die(fmt::format("not enough free inodes on {}: the tree needs {}, {} are free", out.string(), inodes_needed, inodes_free));
  if (bytes_free < bytes_needed)
    die(fmt::format("not enough free space on {}: the tree needs about {} MiB, {} MiB are free", out.string(),
                    bytes_needed >> 20, bytes_free >> 20));
}

// Sets access and modification time alike. `name` is relative to `dir`, and with AT_FDCWD it is an
// ordinary path.
void set_time(int dir, const char* name, std::int64_t time) {
  const struct timespec times[2] = {{time, 0}, {time, 0}};
  if (::utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) != 0)
    die(fmt::format("cannot set the time of {}: {}", name, std::strerror(errno)));
}

void write_tree(const fs::path& root, const Plan& plan) {
  std::error_code error;
  // Never writes into an existing tree: leftovers would make it differ from names.txt.
  if (fs::exists(root, error)) die(root.string() + " exists already");
  for (const auto& folder : plan.folders) {
    const fs::path path = folder.path.empty() ? root : root / folder.path;
    // A plain mkdir is enough because parents come first in the plan; it also fails if a folder is
    // there already.
    if (::mkdir(path.c_str(), 0755) != 0) die(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  }
  // Files grouped by folder, so that each folder is opened once and its files are made relative to
  // that handle instead of by their full path.
  std::vector<std::vector<std::uint32_t>> by_folder(plan.folders.size());
  for (std::uint32_t i = 0; i < plan.files.size(); ++i) by_folder[plan.files[i].folder].push_back(i);
  for (std::size_t f = 0; f < plan.folders.size(); ++f) {
    if (by_folder[f].empty()) continue;
    const fs::path path = plan.folders[f].path.empty() ? root : root / plan.folders[f].path;
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) die(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    for (const auto i : by_folder[f]) {
      const auto& file = plan.files[i];
      // O_EXCL turns a name planned twice into an error instead of silently reusing the file.
      const int fd = ::openat(dir, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) die(fmt::format("cannot create {}/{}: {}", path.string(), file.name, std::strerror(errno)));
      // Extending an empty file leaves a hole, so the size shows without taking the data blocks.
      if (file.size != 0 && ::ftruncate(fd, static_cast<off_t>(file.size)) != 0)
        die(fmt::format("cannot size {}/{}: {}", path.string(), file.name, std::strerror(errno)));
      ::close(fd);
      // Comes after the resize, which would itself move the modification time.
      set_time(dir, file.name.c_str(), file.time);
    }
    ::close(dir);
  }
  // Folder times last, deepest first: creating entries moves a folder's time.
  for (auto f = plan.folders.size(); f-- > 0;) {
    const fs::path path = plan.folders[f].path.empty() ? root : root / plan.folders[f].path;
    set_time(AT_FDCWD, path.c_str(), plan.folders[f].time);
  }
}

// Changes only A to Z; the bytes of other UTF-8 characters pass through untouched.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Counts paths, not occurrences: a path that holds the needle twice counts once. Each call scans
// the whole list, which is why the number of candidates is kept small.
std::uint64_t count_containing(const std::vector<std::string>& lowered, std::string_view needle) {
  std::uint64_t count = 0;
  for (const auto& path : lowered)
    if (path.find(needle) != std::string::npos) ++count;
  return count;
}

// The ASCII substring queries: each holds a "-", "_" or "." (so that no
// pinyin reading takes part), no "/" (so that no match spans folders) and
// nothing of the tree's own location; per class the candidate whose match
// count lies nearest to the class's share of the names.
Json substring_queries(const Plan& plan, const std::vector<std::string>& lowered, const std::string& root_text,
                       std::uint64_t seed) {
  // A separate sequence derived from the seed, so choosing queries does not disturb the tree.
  SeededRandom random(seed ^ 0x5eed5eedull);
  std::vector<std::string> candidates{".jpg", ".txt", ".png", ".h", ".gz", ".py", ".so.", "-dev", "_t", ".html",
                                      ".c", ".mo", "-1", "_p", ".md"};
  // At most 400 tries, ending at 60 candidates with the 15 fixed ones included. Tries that give
  // nothing usable are not made up for.
  for (int i = 0; i < 400 && !plan.files.empty(); ++i) {
    const auto& name = plan.files[random.below(plan.files.size())].name;
    const auto lowered_name = lower_ascii(name);
    std::vector<std::size_t> separators;
    for (std::size_t p = 0; p < lowered_name.size(); ++p)
      if (lowered_name[p] == '_' || lowered_name[p] == '-' || lowered_name[p] == '.') separators.push_back(p);
    if (separators.empty()) continue;
    const auto at = separators[random.below(separators.size())];
    const std::size_t reach = 1 + random.below(5);
    const auto from = at >= reach ? at - reach : 0;
    // A window around one separator: in "img_2041.jpg" with the "_" at 3 and a reach of 2, it
    // starts at 1, is 5 long and gives "mg_20". It may be cut short at the end of the name, hence
    // the length check below.
    auto window = lowered_name.substr(from, reach * 2 + 1);
    // Rejects blanks and control characters, and also every byte of a non-ASCII character,
    // whatever the sign of char.
    const bool ascii = std::all_of(window.begin(), window.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (window.size() >= 3 && ascii) candidates.push_back(window);
    if (candidates.size() >= 60) break;
  }
  const std::string root_lowered = lower_ascii(root_text);
  struct Counted {
    std::string text;
    std::uint64_t count;
  };
  std::vector<Counted> counted;
  std::unordered_set<std::string> seen;
  for (auto& candidate : candidates) {
    // Text that occurs in the tree's own location would match every file in a search over full
    // paths, while the counts here see only relative ones.
    if (!seen.insert(candidate).second || root_lowered.find(candidate) != std::string::npos) continue;
    const auto count = count_containing(lowered, candidate);
    // Zero counts must stay out: the logarithm below needs a positive number.
    if (count > 0) counted.push_back({candidate, count});
  }
  const double names = static_cast<double>(std::max<std::size_t>(plan.files.size(), 1));
  // For 1,000,000 names the targets are 20, 10,000 and 150,000 matches. The lower bound of 1 takes
  // effect below 50,000 names.
  const std::pair<const char*, double> classes[] = {
      {"ascii-rare", std::max(1.0, names * 0.00002)}, {"ascii-medium", names * 0.01}, {"ascii-common", names * 0.15}};
  Json out = Json::array();
  for (const auto& [name, target] : classes) {
    const Counted* best = nullptr;
    for (const auto& c : counted) {
      // Measured as a ratio: against a target of 20, counts of 10 and 40 are equally far off. The
      // tiny margin makes the earlier candidate win a tie regardless of rounding. Each class
      // chooses on its own, so in a small set two classes may end up with the same text.
      const double distance = std::abs(std::log(static_cast<double>(c.count) / target));
      if (!best || distance < std::abs(std::log(static_cast<double>(best->count) / target)) - 1e-12) best = &c;
    }
    if (!best) die("no substring query matches the names");
    // Only these classes carry a match count and are marked for the gate; the queries added in
    // queries_of have neither.
    out.push_back({{"class", name}, {"text", best->text}, {"extension", ""}, {"peer", {best->text}},
                   {"gate", true}, {"matches", best->count}});
  }
  return out;
}

Json queries_of(const Plan& plan, const std::string& root_text, std::uint64_t seed) {
  std::vector<std::string> lowered;
  lowered.reserve(plan.files.size());
  // Lowered once here, since every candidate is counted over the full list.
  for (const auto& file : plan.files) lowered.push_back(lower_ascii(relative_path(plan, file)));
  Json queries = substring_queries(plan, lowered, root_text, seed);
  // The class asks by extension with no text, and the peer gets a regular expression for the same
  // names.
  queries.push_back({{"class", "extension-pdf"}, {"text", ""}, {"extension", "pdf"},
                     {"peer", {"--regex", "\\.pdf$"}}, {"gate", false}});
  // A name without an extension: no dot, its only dot in front, or a dot last.
  queries.push_back({{"class", "extension-none"}, {"text", ""}, {"extension", "__none__"},
                     {"peer", {"--regex", "/(\\.?[^/.]*|[^/]*\\.)$"}}, {"gate", false}});
  // Each word kept gives two queries, its initials and its full pinyin. The peer searches for the
  // word itself, as its text stands in the names.
  for (const auto& word : bench_file_search::cjk_words()) {
    if (word.initials != "hy") continue;
    queries.push_back({{"class", "pinyin-initials"}, {"text", std::string(word.initials)}, {"extension", ""},
                       {"peer", {std::string(word.text)}}, {"gate", false}});
    queries.push_back({{"class", "pinyin-full"}, {"text", std::string(word.pinyin)}, {"extension", ""},
                       {"peer", {std::string(word.text)}}, {"gate", false}});
  }
  // The folder count includes the tree itself.
  return Json{{"files", plan.files.size()}, {"folders", plan.folders.size()}, {"queries", queries}};
}

// Writes the two lists before the tree, so they exist even when no tree is wanted.
void write_outputs(const fs::path& set_folder, const Plan& plan, std::uint64_t seed, bool names_only) {
  const fs::path root = set_folder / "tree";
  {
    std::ofstream names(set_folder / "names.txt", std::ios::binary);
    for (const auto& file : plan.files) names << relative_path(plan, file) << '\n';
    if (!names) die("cannot write names.txt");
  }
  std::ofstream queries(set_folder / "queries.json", std::ios::binary);
  // The location goes in as an absolute path, since its parts decide which query texts are ruled
  // out. The tree need not exist yet.
  queries << queries_of(plan, fs::absolute(root).string(), seed).dump(1) << '\n';
  if (!queries) die("cannot write queries.json");
  if (!names_only) write_tree(root, plan);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Creates the file search benchmark's name sets"};
  std::uint64_t names = 1'000'000;
  std::uint64_t seed = 1;
  std::string out;
  std::string real_list;
  bool names_only = false;
  cli.add_option("--names", names, "files of the synthetic tree")->check(CLI::Range(std::uint64_t{1}, std::uint64_t{20'000'000}));
  cli.add_flag("--names-only", names_only, "write names.txt and queries.json but no tree (the scale run)");
  cli.add_option("--seed", seed, "seed of every choice");
  cli.add_option("--out", out, "folder that receives synthetic/ (and real/)")->required();
  cli.add_option("--real-list", real_list, "a list of real paths, one per line: recreated in real/");
  CLI11_PARSE(cli, argc, argv);
  // A tree on disk beyond this takes too many inodes for a run by hand.
  if (!names_only && names > 5'000'000) die("--names above 5000000 needs --names-only");

  const fs::path out_folder(out);
  std::error_code error;
  // Made first because the check of free space asks about this folder.
  fs::create_directories(out_folder, error);
  if (error) die("cannot create " + out + ": " + error.message());

  // All sets are planned in memory before one is written, so the check below covers them together.
  std::vector<std::pair<std::string, Plan>> sets;
  sets.emplace_back("synthetic", plan_synthetic(names, seed));
  // Real names are only made with a tree; --names-only leaves them out even when a list is given.
  if (!real_list.empty() && !names_only) sets.emplace_back("real", plan_real(real_list, seed));
  Plan all;
  for (const auto& [_, plan] : sets) {
    all.folders.insert(all.folders.end(), plan.folders.begin(), plan.folders.end());
    // Only the number of files matters to check_room, so empty entries stand for them.
    all.files.resize(all.files.size() + plan.files.size());
  }
  if (!names_only) check_room(out_folder, all);
  for (const auto& [set, plan] : sets) {
    const fs::path folder = out_folder / set;
    fs::create_directories(folder, error);
    if (error) die("cannot create " + folder.string() + ": " + error.message());
    write_outputs(folder, plan, seed, names_only);
    std::cout << fmt::format("{}: {} files in {} folders\n", set, plan.files.size(), plan.folders.size());
  }
  return 0;
}

// file-maintenance-tree: the trees of the file maintenance benchmark, each the
// same byte for byte for one seed (no standard distribution is used: their
// results differ between libraries).
//   disk        a skewed folder tree of sparse files with hard links, symbolic
//               links and ASCII, CJK and 255-byte names; writes totals.json
//   duplicates  files of the duplicate scan's types with planted copies,
//               near-copies and last-byte twins; writes groups.json
//   rename      photo_000000.jpg .. in one folder, all empty
// Each checks free space and inodes first and removes what it made at the
// end unless --keep is given.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "file_search/tree_names.h"

namespace {

namespace fs = std::filesystem;
using bench_file_search::SeededRandom;
using Json = nlohmann::ordered_json;

// 2005-01-01 .. 2026-01-01, the span of the seeded times.
constexpr std::int64_t kFirstTime = 1104537600;
// 7,670 days in seconds, which is 21 years with five leap days. Offsets are drawn below this
// value, so the end date itself is not reached.
constexpr std::int64_t kTimeSpan = 662688000;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "file-maintenance-tree: " << message << "\n";
  std::exit(2);
}

// Takes the counts open to unprivileged users (f_favail, f_bavail), with blocks measured in
// f_frsize units. 256 MiB is added to the need as a margin. A file system that reports zero total
// inodes has no fixed number of them, so the inode test is skipped there.
void check_room(const fs::path& out, std::uint64_t inodes_needed, std::uint64_t bytes_needed) {
  struct statvfs info {};
  if (::statvfs(out.c_str(), &info) != 0)
    die(fmt::format("cannot read free space of {}: {}", out.string(), std::strerror(errno)));
  const std::uint64_t inodes_free = info.f_favail;
  const std::uint64_t bytes_free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  bytes_needed += std::uint64_t{256} << 20;
  if (info.f_files != 0 && inodes_free < inodes_needed)
    die(fmt::format("not enough free inodes on {}: the tree needs {}, {} are free", out.string(), inodes_needed,
                    inodes_free));
  if (bytes_free < bytes_needed)
    die(fmt::format("not enough free space on {}: the tree needs about {} MiB, {} MiB are free", out.string(),
                    bytes_needed >> 20, bytes_free >> 20));
}

// The output folder: made new (an existing one is refused), on a file
// system with room for the tree.
fs::path make_out(const std::string& text, std::uint64_t inodes, std::uint64_t bytes) {
  const fs::path out = fs::absolute(text);
  std::error_code error;
  if (fs::exists(out, error)) die(out.string() + " exists already");
  // An error here is not checked on the spot: if the parent is still absent, statvfs() in
  // check_room() fails and ends the run. The room is measured on the parent because the output
  // folder doesn't exist yet.
  fs::create_directories(out.parent_path(), error);
  check_room(out.parent_path(), inodes, bytes);
  if (::mkdir(out.c_str(), 0755) != 0) die(fmt::format("cannot make {}: {}", out.string(), std::strerror(errno)));
  return out;
}

// Keeps the top 53 bits of a draw and divides by 2^53, which a double holds exactly. The result is
// at least 0 and below 1, and the same on each platform with such doubles.
double unit(SeededRandom& random) { return static_cast<double>(random.next() >> 11) / 9007199254740992.0; }

std::int64_t seeded_time(SeededRandom& random) {
  return kFirstTime + static_cast<std::int64_t>(random.below(kTimeSpan));
}

// Sets access and modification time alike. With link set, the symbolic link's own times change;
// without it the call would follow the link and alter its target.
void set_time(const fs::path& path, std::int64_t seconds, std::uint32_t nanos, bool link = false) {
  const struct timespec times[2] = {{seconds, static_cast<long>(nanos)}, {seconds, static_cast<long>(nanos)}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0) != 0)
    die(fmt::format("cannot set the times of {}: {}", path.string(), std::strerror(errno)));
}

void make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) die(fmt::format("cannot make {}: {}", path.string(), std::strerror(errno)));
}

// O_EXCL makes an existing name an error, so a clash in a plan ends the run instead of silently
// emptying a file made earlier.
int create_new(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  return fd;
}

void write_json(const fs::path& path, const Json& value) {
  std::ofstream file(path, std::ios::binary);
  file << value.dump(1) << "\n";
  // One test covers the opening, the writing and the flush, since a stream that failed earlier
  // stays failed.
  if (!file.flush()) die("cannot write " + path.string());
}

// Removes the whole output folder, the JSON description included, unless keep is set. A failed
// removal does not change the exit status.
void finish(const fs::path& out, bool keep) {
  if (keep) return;
  std::error_code error;
  fs::remove_all(out, error);
}

// Folders are referred to by their index in a vector. Index 0 is the tree itself, and a parent is
// always added before its children, which lets the folders be made in index order.
struct Folder {
  std::string path;  // relative to the tree, "" for the tree itself
  std::uint32_t depth = 0;
};

// At most 255 bytes, cut before a UTF-8 continuation byte.
std::string clamp_name(std::string name) {
  if (name.size() <= 255) return name;
  // name[end] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's first byte: one ASCII letter and 85 three-byte characters make 256 bytes, and
  // the cut goes from 255 to 253.
  std::size_t end = 255;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

// A name not yet used in the folder: the name rule's draw, again on a clash.
template <class Draw>
std::string unique_name(std::unordered_set<std::string>& taken, std::uint32_t folder, Draw draw) {
  for (int attempt = 0;; ++attempt) {
    std::string name = clamp_name(draw());
    // After nine plain draws a number goes in front, as in "9~name", so even a small pool of names
    // ends in a free one. It goes in front because clamping cuts the end.
    if (attempt > 8) name = clamp_name(std::to_string(attempt) + "~" + name);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
    // The key joins the folder's index and the name, so one set serves the whole tree and the same
    // name may occur in two folders.
    if (taken.insert(std::to_string(folder) + "/" + name).second) return name;
  }
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// --- The disk tree.

struct DiskFile {
  std::uint32_t folder = 0;
  std::string name;
  std::uint64_t size = 0;
  std::int64_t time = 0;
};

// Plans folders and files in memory, then checks the room, then writes. The order of the random
// draws is part of the result: one draw added or moved changes all that follows it for a given
// seed.
int disk_tree(const std::string& out_text, std::uint64_t entries, std::uint64_t seed, bool keep) {
  // The other two trees add 23 and 37 here, so one seed starts each kind of tree from a different
  // state.
  SeededRandom random(seed * 0x100000001B3ull + 11);
  constexpr std::uint32_t kMaxDepth = 14;
  const std::uint64_t folder_count = std::max<std::uint64_t>(2, entries * 62 / 1000);
  const std::uint64_t links = std::max<std::uint64_t>(2, entries / 2000);  // 500 at 1,000,000
  const std::uint64_t pairs = links;
  // Also keeps the subtraction below from wrapping, and leaves at least as many files as pairs,
  // without which the hard link loop could never find enough distinct files.
  if (entries < folder_count + links + pairs * 2 + 10) die("too few entries for a tree");
  // The tree's root is not an entry, hence folder_count - 1. At 1,000,000 entries: 61,999 folders,
  // 500 symbolic links and 500 hard links leave 937,001 files.
  const std::uint64_t files = entries - (folder_count - 1) - links - pairs;

  std::vector<Folder> folders{{"", 0}};
  std::unordered_set<std::string> taken;
  while (folders.size() < folder_count) {
    // Half the folders hang below any earlier folder (bushy levels), half
    // below one of the last few made (deep chains).
    const std::size_t count = folders.size();
    // The second choice reaches back over at most the last 16 folders. A parent already at
    // kMaxDepth is drawn again from all folders; the root at depth 0 can always be picked, so a
    // valid parent exists.
    std::size_t parent = random.chance(50) ? random.below(count)
                                           : count - 1 - random.below(std::min<std::size_t>(count, 16));
    while (folders[parent].depth >= kMaxDepth) parent = random.below(count);
    const auto name = unique_name(taken, parent, [&] { return bench_file_search::folder_name(random); });
    folders.push_back({join(folders[parent].path, name), folders[parent].depth + 1});
  }

  // A few folders of more than 1 % of the entries each (above 10,000 at
  // 1,000,000); the rest spread with a skew towards the early, shallow ones.
  std::vector<DiskFile> plan;
  plan.reserve(files);
  // At 1,000,000 entries this is 4 folders, and entries / 95 gives each draw 10,526 files, so the
  // first 42,104 files are dealt out in turn. The draw starts at 1 to leave out the root.
  const std::uint64_t big = std::max<std::uint64_t>(1, entries / 250000);
  std::vector<std::uint32_t> big_folders;
  for (std::uint64_t i = 0; i < big; ++i) big_folders.push_back(1 + random.below(folder_count - 1));
  for (std::uint64_t i = 0; i < files; ++i) {
    std::uint32_t folder;
    if (i < big * (entries / 95)) {
      folder = big_folders[i % big];
    } else {
      const double u = unit(random);
      // Squaring u favours low indexes: with 62,000 folders, u = 0.5 gives folder 15,500, so about
      // half of these files land in the first quarter. The minimum keeps a rounded result inside
      // the vector.
      folder = static_cast<std::uint32_t>(std::min<double>(folder_count - 1, folder_count * u * u));
    }
    // Sparse sizes: mostly small, some large, one in a hundred up to 4 GiB.
    const auto roll = random.below(100);
    // Rolls 0 to 69 allow up to 64 KiB, 70 to 98 up to 256 MiB and 99 up to 4 GiB. The + 1 below
    // makes the top itself possible.
    const std::uint64_t top = roll < 70 ? (64u << 10) : roll < 99 ? (256u << 20) : (std::uint64_t{4} << 30);
    const std::uint64_t size = random.chance(3) ? 0 : random.below(top + 1);
    auto name = unique_name(taken, folder, [&] { return bench_file_search::file_name(random); });
    plan.push_back({folder, std::move(name), size, seeded_time(random)});
  }

  // The files are sparse, so the estimate counts 8 KiB a folder and 300 bytes a file rather than
  // the planned sizes: about 752 MiB at 1,000,000 entries. The inode figure is a little high, as
  // hard links need none of their own.
  const fs::path out = make_out(out_text, entries + 16, folder_count * 8192 + files * 300);
  const fs::path root = out / "tree";
  make_folder(root);
  for (std::size_t i = 1; i < folders.size(); ++i) make_folder(root / folders[i].path);
  std::uint64_t bytes = 0;
  for (const auto& file : plan) {
    const fs::path path = root / join(folders[file.folder].path, file.name);
    const int fd = create_new(path);
    // Extending with ftruncate() sets the length without writing data, which is how terabytes of
    // apparent size can fit on a small disk.
    if (file.size && ::ftruncate(fd, static_cast<off_t>(file.size)) != 0)
      die(fmt::format("cannot size {}: {}", path.string(), std::strerror(errno)));
    ::close(fd);
    // The fraction comes from the seconds, as whole milliseconds from 0 to 999, so it needs no
    // extra draw and stays below one second.
    set_time(path, file.time, static_cast<std::uint32_t>(file.time % 1000) * 1000000u);
    bytes += file.size;
  }
  // Hard links: a second name for distinct files, in another folder.
  std::unordered_set<std::uint64_t> linked;
  while (linked.size() < pairs) {
    const std::uint64_t pick = random.below(plan.size());
    // A file picked before is drawn again, so no file gets more than one extra name and each pair
    // adds exactly one entry.
    if (!linked.insert(pick).second) continue;
    const auto& file = plan[pick];
    const auto folder = static_cast<std::uint32_t>(random.below(folder_count));
    const auto name = unique_name(taken, folder, [&] { return "link-" + bench_file_search::file_name(random); });
    const fs::path from = root / join(folders[file.folder].path, file.name);
    const fs::path to = root / join(folders[folder].path, name);
    if (::link(from.c_str(), to.c_str()) != 0) die(fmt::format("cannot link {}: {}", to.string(), std::strerror(errno)));
  }
  // Symbolic links with relative targets (the listing is the same wherever
  // the tree is), half to files and half to folders.
  for (std::uint64_t i = 0; i < links; ++i) {
    const auto folder = static_cast<std::uint32_t>(random.below(folder_count));
    std::string target;
    // A relative target is resolved from the link's own folder, so one "../" per level climbs to
    // the tree's root first. A link in a/b to c/x becomes ../../c/x.
    for (std::uint32_t d = 0; d < folders[folder].depth; ++d) target += "../";
    if (i % 2 == 0) {
      const auto& file = plan[random.below(plan.size())];
      target += join(folders[file.folder].path, file.name);
    } else {
      const auto& to = folders[random.below(folder_count)];
      // The root's path is empty, and a link made in the root itself would then have an empty
      // target, which symlink() refuses. Folder links may point at an ancestor, so a walk that
      // follows them can loop.
      target += to.path.empty() ? "." : to.path;
    }
    const auto name = unique_name(taken, folder, [&] { return "ln-" + bench_file_search::folder_name(random); });
    const fs::path path = root / join(folders[folder].path, name);
    if (::symlink(target.c_str(), path.c_str()) != 0)
      die(fmt::format("cannot link {}: {}", path.string(), std::strerror(errno)));
    set_time(path, seeded_time(random), 0, true);
  }
  // Folder times last, deepest first: nothing changes them after that.
  for (std::size_t i = folders.size(); i-- > 0;) set_time(root / folders[i].path, seeded_time(random), 0);

  // A hard link adds to the files but not to the bytes, which count each file's content once.
  // "folders" includes the root while "entries" does not: at 1,000,000 entries, 937,501 files,
  // 61,999 folders below the root and 500 symbolic links make up the total.
  write_json(out / "totals.json", Json{{"entries", entries},
                                       {"files", files + pairs},
                                       {"folders", folder_count},
                                       {"bytes", bytes},
                                       {"symlinks", links},
                                       {"hard_link_pairs", pairs}});
  std::cout << fmt::format("{}: {} entries, {} folders, {} files, {} bytes\n", root.string(), entries, folder_count,
                           files + pairs, bytes);
  finish(out, keep);
  return 0;
}

// --- The duplicate tree.

// The scan's 42 types.
constexpr std::array<const char*, 42> kTypes = {
    "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md",  "csv", "rtf", "odt", "jpg", "jpeg",
    "png", "webp", "gif", "bmp", "tif", "tiff", "svg", "heic", "mp3", "wav", "flac", "aac", "m4a", "ogg",
    "wma", "mp4", "mkv", "mov", "avi", "webm", "m4v", "wmv", "zip", "7z",  "rar", "tar", "gz",  "bz2"};

// Which single byte of the content is altered, if any.
enum class Change : std::uint8_t { None, Middle, Last };

struct DupFile {
  std::uint32_t folder = 0;
  std::uint64_t content = 0;  // files of one content id and change hold the same bytes
  std::uint64_t size = 0;
  Change change = Change::None;
  std::int64_t time = 0;
  std::string name;
};

// 80 % 512 B - 32 KiB, 19 % 32 - 512 KiB, 1 % 0.5 - 8 MiB, each skewed
// towards its low end (3 to 4 GB for 100,000 files at scale 1).
std::uint64_t dup_size(SeededRandom& random, double scale) {
  const auto roll = random.below(100);
  const double low = roll < 80 ? 512.0 : roll < 99 ? 32768.0 : 524288.0;
  const double high = roll < 80 ? 32768.0 : roll < 99 ? 524288.0 : 8388608.0;
  const double u = unit(random);
  // Cubing u pulls sizes towards the low end on a logarithmic scale. In the first class u = 0.5
  // gives 512 * 64^0.125, about 861 bytes, at scale 1.
  const double size = low * std::pow(high / low, u * u * u) * scale;
  // The floor of 16 holds however small the scale is, so the middle and last bytes exist and
  // differ: offsets 8 and 15 in the smallest file.
  return std::max<std::uint64_t>(16, static_cast<std::uint64_t>(size));
}

// Writes the file from its content id in buffer-sized pieces, applying the planned change on the
// way. The buffer's size must be a multiple of 8: otherwise words would be cut at each piece's end
// and the bytes would depend on the buffer.
void write_content(const fs::path& path, const DupFile& file, std::uint64_t seed, std::vector<char>& buffer) {
  const int fd = create_new(path);
  // Only the seed and the content id choose the stream. Copies therefore get equal bytes, and a
  // changed file matches its original everywhere but at the flipped byte.
  SeededRandom bytes(seed * 0x9E3779B97F4A7C15ull ^ (file.content * 0xC2B2AE3D27D4EB4Full + 7));
  std::uint64_t left = file.size;
  std::uint64_t at = 0;
  while (left) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    for (std::size_t i = 0; i < chunk; i += 8) {
      const std::uint64_t word = bytes.next();
      std::memcpy(buffer.data() + i, &word, std::min<std::size_t>(8, chunk - i));
    }
    const auto flip = [&](std::uint64_t offset) {
      // Acts only in the piece that holds the offset. For a 3 MiB file and a 1 MiB buffer, the
      // middle byte 1,572,864 falls in the second piece at index 524,288. XOR with a nonzero value
      // always changes the byte.
      if (offset >= at && offset < at + chunk) buffer[offset - at] = static_cast<char>(buffer[offset - at] ^ 0x5A);
    };
    if (file.change == Change::Middle) flip(file.size / 2);
    if (file.change == Change::Last) flip(file.size - 1);
    std::size_t done = 0;
    // write() may take less than asked, so the rest is offered again until the piece is out.
    while (done < chunk) {
      const ssize_t wrote = ::write(fd, buffer.data() + done, chunk - done);
      if (wrote < 0) die(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
      done += static_cast<std::size_t>(wrote);
    }
    left -= chunk;
    at += chunk;
  }
  ::close(fd);
  set_time(path, file.time, 0);
}

// Plans the copies first, then the near-misses, then fills up with unique files, and only then
// names and writes them. The groups hold indexes into plan, so plan must not be reordered
// afterwards.
int duplicate_tree(const std::string& out_text, std::uint64_t count, double scale, std::uint64_t seed, bool keep) {
  SeededRandom random(seed * 0x100000001B3ull + 23);
  if (count < 20) die("too few files for a duplicate tree");
  const std::uint64_t folder_count = std::max<std::uint64_t>(2, count / 40);
  std::vector<Folder> folders{{"", 0}};
  for (std::uint64_t i = 1; i < folder_count; ++i) {
    std::size_t parent = random.below(folders.size());
    while (folders[parent].depth >= 6) parent = random.below(folders.size());
    folders.push_back({join(folders[parent].path, fmt::format("set_{:04}", i)), folders[parent].depth + 1});
  }
  std::vector<DupFile> plan;
  std::uint64_t next_content = 0;
  const auto add = [&](std::uint64_t content, std::uint64_t size, Change change) {
    // The brace list is evaluated left to right, which fixes the order of the folder draw and the
    // time draw. In a plain function call that order would be up to the compiler.
    plan.push_back({static_cast<std::uint32_t>(random.below(folder_count)), content, size, change,
                    seeded_time(random), {}});
  };
  // Copies: groups of 2 to 6 until their extra members are 10 % of the files.
  std::vector<std::vector<std::size_t>> groups;
  std::uint64_t copies = 0;
  while (copies < count / 10) {
    // Two to six members, of which all but one count as copies. For 100,000 files the loop stops
    // once 10,000 copies are reached, with at most 4 too many from the last group.
    const std::uint64_t members = 2 + random.below(5);
    const std::uint64_t content = next_content++;
    const std::uint64_t size = dup_size(random, scale);
    groups.emplace_back();
    for (std::uint64_t m = 0; m < members; ++m) {
      // Taken before add(), so it is the index the new file is about to get.
      groups.back().push_back(plan.size());
      add(content, size, Change::None);
    }
    copies += members - 1;
  }
  // Near-copies (2 %, one middle byte) and last-byte twins (1 %), each beside
  // an original of its own that has no copy.
  for (const auto& [share, change] : {std::pair{50u, Change::Middle}, std::pair{100u, Change::Last}}) {
    for (std::uint64_t i = 0; i < count / share; ++i) {
      const std::uint64_t content = next_content++;
      const std::uint64_t size = dup_size(random, scale);
      // Original and changed file share content id and size, so neither the size nor most of the
      // bytes tell them apart. Neither goes into groups, which makes a scan that pairs them wrong.
      add(content, size, Change::None);
      add(content, size, change);
    }
  }
  // The filler loop below can only add files, and the naming step needs plan to hold exactly count
  // of them.
  if (plan.size() > count) die("too few files for the planted copies");
  while (plan.size() < count) add(next_content++, dup_size(random, scale), Change::None);
  // Names carry their place in a shuffled order, so copies are spread over
  // the folders and the name order says nothing of the groups.
  std::vector<std::uint64_t> order(count);
  for (std::uint64_t i = 0; i < count; ++i) order[i] = i;
  // A Fisher-Yates shuffle written out with the seeded generator, because std::shuffle may give
  // different orders in different libraries. count is at least 20 here, so count - 1 can't wrap.
  for (std::uint64_t i = count - 1; i > 0; --i) std::swap(order[i], order[random.below(i + 1)]);
  std::uint64_t bytes = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // order is a permutation, so the numbers alone make the names unique. The extension is drawn
    // for each file by itself, so copies of one content can have different types.
    plan[i].name = fmt::format("f{:06}.{}", order[i], kTypes[random.below(kTypes.size())]);
    bytes += plan[i].size;
  }

  // Unlike the disk tree's files these hold real data, so their full size is counted, plus 4 KiB
  // for each file and folder to cover block rounding.
  const fs::path out = make_out(out_text, count + folder_count + 16, bytes + (count + folder_count) * 4096);
  const fs::path root = out / "tree";
  make_folder(root);
  for (std::size_t i = 1; i < folders.size(); ++i) make_folder(root / folders[i].path);
  std::vector<char> buffer(1 << 20);
  for (const auto& file : plan) write_content(root / join(folders[file.folder].path, file.name), file, seed, buffer);
  // Adding a file updates its folder's modification time, so the folder times can only be set once
  // all files are written.
  for (std::size_t i = folders.size(); i-- > 0;) set_time(root / folders[i].path, seeded_time(random), 0);

  Json truth = Json::array();
  std::vector<std::vector<std::string>> named;
  for (const auto& group : groups) {
    std::vector<std::string> paths;
    for (const auto index : group) paths.push_back(join(folders[plan[index].folder].path, plan[index].name));
    // Sorting inside each group and then the groups themselves makes the list independent of the
    // planning order, so it can be compared with another sorted list. The paths are relative to
    // the tree.
    std::sort(paths.begin(), paths.end());
    named.push_back(std::move(paths));
  }
  std::sort(named.begin(), named.end());
  for (const auto& paths : named) truth.push_back(paths);
  std::uint64_t grouped = 0;
  for (const auto& paths : named) grouped += paths.size();
  // The counts of near-copies and last-byte twins repeat the divisors 50 and 100 of the planting
  // loop, so both places must change together. grouped_files counts every member of a group, not
  // just the extra copies.
  write_json(out / "groups.json", Json{{"files", count},
                                       {"folders", folder_count},
                                       {"bytes", bytes},
                                       {"grouped_files", grouped},
                                       {"near_copies", count / 50},
                                       {"last_byte_twins", count / 100},
                                       {"groups", truth}});
  std::cout << fmt::format("{}: {} files in {} folders, {} bytes, {} groups of {} files\n", root.string(), count,
                           folder_count, bytes, named.size(), grouped);
  finish(out, keep);
  return 0;
}

// --- The rename folder.

int rename_folder(const std::string& out_text, std::uint64_t count, std::uint64_t seed, bool keep) {
  SeededRandom random(seed * 0x100000001B3ull + 37);
  const fs::path out = make_out(out_text, count + 16, count * 64);
  const fs::path root = out / "photos";
  make_folder(root);
  for (std::uint64_t i = 0; i < count; ++i) {
    const fs::path path = root / fmt::format("photo_{:06}.jpg", i);
    ::close(create_new(path));
    set_time(path, seeded_time(random), 0);
  }
  // Comes after the loop, as each new file would change the folder's modification time again.
  set_time(root, seeded_time(random), 0);
  std::cout << fmt::format("{}: {} empty files\n", root.string(), count);
  finish(out, keep);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Generates the file maintenance benchmark's trees"};
  cli.require_subcommand(1);
  std::string out;
  std::uint64_t seed = 1;
  bool keep = false;
  std::uint64_t entries = 1000000;
  std::uint64_t files = 100000;
  std::uint64_t names = 100000;
  double scale = 1.0;
  auto* disk = cli.add_subcommand("disk", "the disk-space tree and totals.json");
  disk->add_option("--entries", entries, "entries below the tree's root");
  auto* dup = cli.add_subcommand("duplicates", "the duplicate tree and groups.json");
  dup->add_option("--files", files, "files of the tree");
  dup->add_option("--scale", scale, "factor on every file size");
  auto* ren = cli.add_subcommand("rename", "the rename folder photos/");
  ren->add_option("--files", names, "files of the folder");
  // The three subcommands bind these options to the same variables. That works because exactly one
  // subcommand is required per run, which is also why the last return needs no test for rename.
  for (auto* sub : {disk, dup, ren}) {
    sub->add_option("--out", out, "folder to make (must not exist)")->required();
    sub->add_option("--seed", seed, "seed of every draw");
    sub->add_flag("--keep", keep, "leave the tree in place");
  }
  CLI11_PARSE(cli, argc, argv);
  if (scale <= 0 || scale > 1000) die("--scale must be above 0");
  if (disk->parsed()) return disk_tree(out, entries, seed, keep);
  if (dup->parsed()) return duplicate_tree(out, files, scale, seed, keep);
  return rename_folder(out, names, seed, keep);
}

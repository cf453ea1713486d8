// rename_floor: the least a two-phase batch rename costs on this file
// system. The same staging and publishing renameat2 calls (no replace) as
// the batch renamer, in batches of 500, and the same folder fsync after each
// phase, with no journal and no checks. Prints one JSON line.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int move(int folder, const std::string& from, const std::string& to) {
  return static_cast<int>(::syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE));
}

int fail(const std::string& what) {
  std::fprintf(stderr, "rename_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rename_floor FOLDER FROM-PREFIX TO-PREFIX\n");
    return 2;
  }
  const std::string from = argv[2];
  const std::string to = argv[3];
  const int folder = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail(argv[1]);
  std::vector<std::string> names;
  DIR* listing = ::fdopendir(::dup(folder));
  while (dirent* entry = ::readdir(listing))
    if (std::strncmp(entry->d_name, from.c_str(), from.size()) == 0) names.emplace_back(entry->d_name);
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  const auto start = std::chrono::steady_clock::now();
  constexpr std::size_t kBatch = 500;
  std::size_t batches = 0;
  for (std::size_t first = 0; first < names.size(); first += kBatch, ++batches) {
    const std::size_t end = std::min(names.size(), first + kBatch);
    std::vector<std::string> temporary;
    for (std::size_t i = first; i < end; ++i) {
      temporary.push_back(".plovarix-rename-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".tmp");
      if (move(folder, names[i], temporary.back()) != 0) return fail(names[i]);
    }
    if (::fsync(folder) != 0) return fail("fsync");
    for (std::size_t i = first; i < end; ++i)
      if (move(folder, temporary[i - first], to + names[i].substr(from.size())) != 0) return fail(names[i]);
    if (::fsync(folder) != 0) return fail("fsync");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"renamed\":%zu,\"batches\":%zu,\"seconds\":%.6f,\"syncs_per_batch\":2}\n", names.size(), batches,
              seconds);
  ::close(folder);
  return 0;
}

/*
 * Builds an NTFS volume in an image file and mounts it by running external programs in turn:
 * truncate sizes the file, mkntfs formats it, ntfs-3g mounts it. Progress is carried by why_not_,
 * where an empty string means that nothing has failed so far, and mounted_ is set from it after
 * the mount step. Remounting and destruction act only while mounted_ is true.
 */
#include "support/ntfs_mount.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/result.h"
#include "os/fd.h"
#include "os/process.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

const char* const kProgramFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// Takes the first executable match in folder order and ignores PATH, so sbin tools are found even
// when the user's PATH lacks them.
std::optional<fs::path> find_program(const std::string& name) {
  for (const char* folder : kProgramFolders) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs a program without a shell: empty on success, else what it said.
std::string run(const fs::path& program, const std::vector<std::string>& args) {
  os::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_to_stdout = true;
  options.env_set = {{"LC_ALL", "C.UTF-8"}};
  auto ran = os::run_with_deadline(options, std::chrono::minutes(2));
  if (!ran) return program.string() + ": " + ran.error();
  if (!ran->status || !ran->status->success()) return program.string() + " failed: " + ran->stdout_bytes;
  return {};
}

}  // namespace

std::string fuse_mount_unavailable() {
  if (!fs::exists("/dev/fuse")) return "FUSE is missing here: no /dev/fuse";
  // The device node can exist and still refuse this user, so it is really opened.
  os::UniqueFd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!fuse) return "FUSE is missing for this user: /dev/fuse cannot be opened";
  if (!find_program("ntfs-3g")) return "FUSE NTFS is missing here: no ntfs-3g";
  if (!find_program("mkntfs")) return "FUSE NTFS is missing here: no mkntfs";
  return {};
}

NtfsMount::NtfsMount(const fs::path& point, const std::string& options, const std::string& size) : point_(point) {
  why_not_ = fuse_mount_unavailable();
  if (!why_not_.empty()) return;
  image_ = scratch_.path() / "volume.ntfs";
  std::error_code error;
  fs::create_directories(point_, error);
  if (error) {
    why_not_ = "cannot make the mount point: " + error.message();
    return;
  }
  const auto truncate = find_program("truncate");
  if (!truncate) {
    why_not_ = "no truncate program";
    return;
  }
  why_not_ = run(*truncate, {"-s", size, image_.string()});
  // The mkntfs and ntfs-3g lookups are dereferenced unchecked because fuse_mount_unavailable() has
  // already found both. -F is needed as the target is a plain file, not a block device.
  if (why_not_.empty()) why_not_ = run(*find_program("mkntfs"), {"-F", "-f", "-q", image_.string()});
  std::vector<std::string> args;
  if (!options.empty()) args = {"-o", options};
  args.push_back(image_.string());
  args.push_back(point_.string());
  if (why_not_.empty()) why_not_ = run(*find_program("ntfs-3g"), args);
  mounted_ = why_not_.empty();
}

bool NtfsMount::remount(const std::string& options) {
  if (!mounted_) return false;
  const auto umount = find_program("umount");
  why_not_ = umount ? run(*umount, {point_.string()}) : "no umount program";
  // After a failed unmount mounted_ stays true, so the destructor tries again.
  if (!why_not_.empty()) return false;
  mounted_ = false;
  std::vector<std::string> args;
  if (!options.empty()) args = {"-o", options};
  args.push_back(image_.string());
  args.push_back(point_.string());
  why_not_ = run(*find_program("ntfs-3g"), args);
  mounted_ = why_not_.empty();
  return mounted_;
}

// This body runs before scratch_ is destroyed, so the volume is unmounted while its image still
// exists.
NtfsMount::~NtfsMount() {
  if (!mounted_) return;
  if (auto umount = find_program("umount")) {
    if (run(*umount, {point_.string()}).empty()) return;
  }
  // -z detaches lazily, which works even while something still uses the mount.
  if (auto fusermount = find_program("fusermount3")) {
    base::ignore_result(run(*fusermount, {"-u", "-z", point_.string()}), "the last way to unmount");
  }
}

}  // namespace test_support

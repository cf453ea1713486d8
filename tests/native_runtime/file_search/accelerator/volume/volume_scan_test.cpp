/*
 * Checks the full scan of an NTFS volume and the check that decides which mounts may be scanned at
 * all. Images are built with known contents and mounted, and the scan runs on the service side of
 * a connection while its responses are gathered. The mount check is also given false mount table
 * entries, to show that a matching name alone is not enough. The boot sector serial and the NTFS
 * time conversion are tested on plain values.
 */
#include "native_runtime/file_search/accelerator/volume_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "native_runtime/file_search/accelerator/volume_check.h"
#include "native_runtime/file_search/accelerator/volume_records.h"
#include "ntfs_image.h"
#include "os/mounts.h"
#include "os/process.h"
#include "os/system_env.h"
#include "support/overlay_env.h"
#include "volume_support.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
using volume_test::Mounted;
using volume_test::ServiceSide;

// A junction's reparse data: "\??\C:\" as substitute name, no print name.
constexpr std::string_view kJunctionData = "00000E00100000005C003F003F005C0043003A005C00000000000000";

// Reads the low half of the volume serial straight from the image, as an independent value to
// compare with. The bytes are little-endian: 78 56 34 12 gives 0x12345678. The cast keeps the top
// byte from being shifted into the sign bit of an int.
std::uint32_t boot_serial(const std::filesystem::path& image) {
  const auto bytes = ntfs_test::read_bytes(image, 0x48, 4);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Data and its look-alike Database, a file with two names, a junction and a
// cloud placeholder folder, and a folder only root may list.
const std::filesystem::path& tree_image() {
  // Built once and shared, so tests only mount or read it. The read-write mount below is gone
  // again before the path is handed out.
  static const auto image = [] {
    auto path = ntfs_test::make_image("tree.img", {}, "32M");
    // The order matters: the files in J and C are made while both are plain folders, and the
    // reparse data is put on them last.
    ntfs_test::build(path, "mkdir\tData\nmkdir\tDatabase\nfile\tData/a.txt\t5\nfile\tDatabase/b.txt\t3\n"
                           "link\tData/a.txt\tData/a2.txt\nmkdir\tData/J\nfile\tData/J/in.txt\t1\n"
                           "mkdir\tData/C\nfile\tData/C/cloud.txt\t2\nmkdir\tData/Secret\n"
                           "file\tData/Secret/s.txt\t1\nmkdir\tData/Deep\nmkdir\tData/Deep/er\n"
                           "file\tData/Deep/er/d.txt\t7\nfile\ttop.txt\t1\n"
                           "reparse\tData/J\tA0000003\t" + std::string(kJunctionData) + "\n"
                           "reparse\tData/C\t9000101A\t00\n");
    // Only root may list Secret: set through a read-write mount, once.
    Mounted writable(path, "rw,permissions");
    ntfs_test::run("chmod", {"700", writable.point() + "/Data/Secret"});
    return path;
  }();
  return image;
}

#define SKIP_WITHOUT_MOUNTS()                                               \
  if (auto why = volume_test::mount_unavailable(); !why.empty()) GTEST_SKIP() << why

TEST(VolumeScan, ReportsReadableFilesInScopeOncePerName) {
  SKIP_WITHOUT_MOUNTS();
  Mounted mounted(tree_image());
  ASSERT_TRUE(mounted.ok());
  const std::string m = mounted.point();
  ServiceSide side;
  // Database begins with the same letters as Data, so a scope check by plain text prefix would let
  // its file through.
  const auto scope = side.scope(m, {m + "/Data"});
  auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope); });
  ASSERT_TRUE(exchange.result) << exchange.result.error();
  auto paths = exchange.paths();
  std::sort(paths.begin(), paths.end());
  // Not Database, not below the junction, not in Secret (uid 1000 cannot
  // list it), no folders. ntfs-3g shows the cloud placeholder folder as a
  // dangling link, so the client's own access check leaves its files out.
  EXPECT_EQ(paths, (std::vector<std::string>{m + "/Data/Deep/er/d.txt", m + "/Data/a.txt", m + "/Data/a2.txt"}));
  for (const auto& files : exchange.all<acc::response::Files>())
    for (const auto& item : files.items) {
      EXPECT_FALSE(item.directory);
      EXPECT_FALSE(item.deleted);
      EXPECT_TRUE(item.modified.has_value());
    }
  const auto done = exchange.all<acc::response::Done>();
  ASSERT_EQ(done.size(), 1u);
  // Done comes after everything else, so a client that has seen it has the whole listing.
  EXPECT_TRUE(std::holds_alternative<acc::response::Done>(exchange.responses.back()));
  EXPECT_EQ(done[0].serial, boot_serial(tree_image()));
  // mkntfs makes no journal.
  EXPECT_EQ(done[0].journal_id, std::nullopt);
  EXPECT_EQ(done[0].next_usn, std::nullopt);
}

TEST(VolumeScan, FileSizesAndAFileAtTheVolumeRoot) {
  SKIP_WITHOUT_MOUNTS();
  Mounted mounted(tree_image());
  const std::string m = mounted.point();
  ServiceSide side;
  const auto scope = side.scope(m, {m});
  auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope); });
  ASSERT_TRUE(exchange.result) << exchange.result.error();
  std::map<std::string, std::optional<std::uint64_t>> sizes;
  for (const auto& files : exchange.all<acc::response::Files>())
    for (const auto& item : files.items) sizes[*acc::decode_path_text(item.path)] = item.size;
  EXPECT_EQ(sizes[m + "/top.txt"], 1u);
  EXPECT_EQ(sizes[m + "/Data/a.txt"], 5u);
  EXPECT_EQ(sizes[m + "/Database/b.txt"], 3u);
  // Uses count because the index operator would insert the path and so put it in the loop below.
  EXPECT_EQ(sizes.count(m + "/Data/J/in.txt"), 0u);
  // The volume's own files ($MFT and the rest) are not handed out.
  for (const auto& [path, size] : sizes) EXPECT_EQ(path.find("/$"), std::string::npos) << path;
}

TEST(VolumeScan, OnlyACloudPlaceholderFolderIsEntered) {
  SKIP_WITHOUT_MOUNTS();
  const auto& image = tree_image();
  // C has a cloud reparse tag and J the tag of a junction, while Data has none. Being a reparse
  // point is therefore not enough; the tag decides.
  EXPECT_TRUE(acc::is_cloud_placeholder_dir(image.string(), ntfs_test::reference_of(image, "Data/C").value()));
  EXPECT_FALSE(acc::is_cloud_placeholder_dir(image.string(), ntfs_test::reference_of(image, "Data/J").value()));
  EXPECT_FALSE(acc::is_cloud_placeholder_dir(image.string(), ntfs_test::reference_of(image, "Data").value()));
  // Another sequence number names another file.
  auto stale = ntfs_test::reference_of(image, "Data/C");
  stale.sequence += 1;
  EXPECT_FALSE(acc::is_cloud_placeholder_dir(image.string(), stale.value()));
}

TEST(VolumeScan, ProgressCountsCallsOnFromPassOneAndBatchesHold128) {
  SKIP_WITHOUT_MOUNTS();
  // One image with 40000 files, enough calls to pass the progress step of both passes.
  static const auto image = [] {
    auto path = ntfs_test::make_image("many.img", {}, "160M");
    ntfs_test::build(path, "mkdir\tBulk\nfiles\tBulk\tf\t40000\n");
    return path;
  }();
  Mounted mounted(image);
  const std::string m = mounted.point();
  ServiceSide side;
  const auto scope = side.scope(m, {m + "/Bulk"});
  std::uint64_t first_pass_calls = 0;
  acc::ScanHooks hooks;
  // Keeps the last count seen in pass 1, which is its total. The count is not reset for pass 2, so
  // it marks the border between the passes in the checks below.
  hooks.on_call = [&](int pass, std::uint64_t calls) {
    if (pass == 1) first_pass_calls = calls;
  };
  auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope, hooks); });
  ASSERT_TRUE(exchange.result) << exchange.result.error();
  ASSERT_GT(first_pass_calls, 40000u);
  std::uint64_t last = 0;
  int first_pass_reports = 0;
  for (const auto& progress : exchange.all<acc::response::Progress>()) {
    // The number must also rise across the change of pass; a counter starting again at zero would
    // fail here.
    EXPECT_GT(progress.records, last);
    last = progress.records;
    // Pass 1 reports every 32768 calls and pass 2 every 4096, so the number alone tells which step
    // applies.
    if (progress.records <= first_pass_calls) {
      EXPECT_EQ(progress.records % 32768, 0u) << progress.records;
      ++first_pass_reports;
    } else {
      EXPECT_EQ(progress.records % 4096, 0u) << progress.records;
    }
  }
  // Pass 1 makes more than 40000 calls, which passes 32768 once. A second report would need 65536.
  EXPECT_EQ(first_pass_reports, 1);
  // Pass 2 must report well past the border. If pass 1 made 40100 calls, the last report must be
  // above 72868, so at least 73728, the next multiple of 4096.
  EXPECT_GT(last, first_pass_calls + 32768);
  const auto files = exchange.all<acc::response::Files>();
  ASSERT_FALSE(files.empty());
  // Only the last batch may be short: 40000 names make 312 full batches and one of 64.
  for (std::size_t i = 0; i + 1 < files.size(); ++i) EXPECT_EQ(files[i].items.size(), 128u);
  EXPECT_EQ(exchange.paths().size(), 40000u);

  // A client gone in the middle of pass 2 gets neither Done nor an error.
  ServiceSide leaving;
  // The border from the first run is used again, as the same image and scope give the same calls.
  // The cancel falls 5000 calls into pass 2, when the scan is sure to be under way.
  hooks.on_call = [&](int pass, std::uint64_t calls) {
    if (pass == 2 && calls == first_pass_calls + 5000) leaving.cancel->store(true);
  };
  auto cut = leaving.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope, hooks); });
  // Cancelled, or the next write found the client gone first.
  ASSERT_FALSE(cut.result);
  EXPECT_TRUE(cut.result.error() == "file-search:cancelled" || cut.result.error() == "file-search:service-disconnected")
      << cut.result.error();
  EXPECT_TRUE(cut.all<acc::response::Done>().empty());
  EXPECT_TRUE(cut.all<acc::response::Error>().empty());
}

TEST(VolumeScan, AFaultInsideAPassIsAReadFailureNotAStop) {
  SKIP_WITHOUT_MOUNTS();
  Mounted mounted(tree_image());
  const std::string m = mounted.point();
  for (int pass : {1, 2}) {
    ServiceSide side;
    const auto scope = side.scope(m, {m});
    acc::ScanHooks hooks;
    hooks.on_call = [&](int current, std::uint64_t) {
      // An exception from inside the pass has to come out as an error result. It must not escape
      // the scan, nor look like a cancel or a finished listing.
      if (current == pass) throw std::runtime_error("fault");
    };
    auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope, hooks); });
    ASSERT_FALSE(exchange.result) << pass;
    EXPECT_EQ(exchange.result.error(), "file-search:volume-read") << pass;
    EXPECT_TRUE(exchange.all<acc::response::Done>().empty());
  }
}

TEST(VolumeCheck, OnlyAnNtfsMountOfItsOwn) {
  SKIP_WITHOUT_MOUNTS();
  Mounted mounted(tree_image());
  os::SystemEnv env{volume_test::image_env_options()};
  auto volume = acc::check_accelerated_volume(env, mounted.point());
  ASSERT_TRUE(volume) << volume.error();
  EXPECT_EQ(volume->serial, boot_serial(tree_image()));
  EXPECT_EQ(volume->device, tree_image().string());
  EXPECT_TRUE(volume->read_only);
  // A folder on the volume is not a mount of its own; a tmpfs is no NTFS.
  for (const auto& point : {mounted.point() + "/Data", std::string("/proc"), std::string("/nowhere")}) {
    auto refused = acc::check_accelerated_volume(env, point);
    ASSERT_FALSE(refused) << point;
    EXPECT_EQ(refused.error(), "file-search:volume");
  }
  // The scan makes the same check itself: a scope whose volume is only a folder on the mount is
  // refused before any response is sent.
  ServiceSide side;
  const auto scope = side.scope(mounted.point() + "/Data", {mounted.point() + "/Data"});
  auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope); });
  ASSERT_FALSE(exchange.result);
  EXPECT_EQ(exchange.result.error(), "file-search:volume");
  EXPECT_TRUE(exchange.responses.empty());
}

// A loop device over an image, detached at the end.
class LoopDevice {
 public:
  // With --show, losetup prints the path of the device it chose. If any step fails, the path stays
  // empty, which callers test before using it.
  explicit LoopDevice(const std::filesystem::path& image) {
    os::SpawnOptions options;
    options.program = "losetup";
    options.args = {"--find", "--show", "--read-only", image.string()};
    options.stdout_mode = os::Stdio::Pipe;
    auto ran = os::run_with_deadline(options, std::chrono::seconds(20));
    if (!ran || !ran->status || !ran->status->success()) return;
    // The output ends in a newline, which has to go before the text can be used as a path.
    device_ = ran->stdout_bytes;
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
  }
  // Nothing to detach when the set-up failed.
  ~LoopDevice() {
    if (device_.empty()) return;
    os::SpawnOptions options;
    options.program = "losetup";
    options.args = {"--detach", device_};
    base::ignore_result(os::run_with_deadline(options, std::chrono::seconds(20)), "cleanup after the test");
  }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

// A tmpfs whose source text is anything, detached at the end.
class NamedTmpfs {
 public:
  // mkdtemp writes the chosen name into its argument, hence the writable array. The folder and the
  // mount can fail separately, and the destructor undoes just what was done.
  explicit NamedTmpfs(const std::string& source) {
    char pattern[] = "/tmp/plovarix-named-tmpfs-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    point_ = pattern;
    mounted_ = run("mount", {"-t", "tmpfs", "-o", "size=1m", source, point_});
  }
  // The unmount has to come first, since a folder in use as a mount point cannot be removed.
  ~NamedTmpfs() {
    if (mounted_) run("umount", {point_});
    if (!point_.empty()) ::rmdir(point_.c_str());
  }
  const std::string& point() const { return point_; }
  bool ok() const { return mounted_; }

 private:
  static bool run(const std::string& program, std::vector<std::string> args) {
    os::SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    auto ran = os::run_with_deadline(options, std::chrono::seconds(20));
    return ran && ran->status && ran->status->success();
  }
  std::string point_;
  bool mounted_ = false;
};

TEST(VolumeCheck, AMountTableEntryNamingARootOnlyImageListsNothing) {
  SKIP_WITHOUT_MOUNTS();
  // An image only root may read, as a user would name it.
  const auto image = ntfs_test::make_image("secret.img", {}, "16M");
  ntfs_test::build(image, "file\tsecret-name.txt\t1\n");
  // The default options replace the mode, leaving read and write for the owner and nothing for
  // others.
  std::filesystem::permissions(image, std::filesystem::perms(0600), std::filesystem::perm_options::replace);
  os::SystemEnv env{volume_test::image_env_options()};
  {
    // Without a test root no image is a volume, even one root mounted.
    Mounted mounted(image);
    ASSERT_TRUE(mounted.ok());
    // This environment has no image options, as on an installed system. The same mount is refused
    // with it and accepted with env, so only the test root makes the difference.
    os::SystemEnv installed;
    EXPECT_FALSE(acc::check_accelerated_volume(installed, mounted.point()));
    EXPECT_TRUE(acc::check_accelerated_volume(env, mounted.point()));
  }

  // A tmpfs (which any user may have in a namespace of its own) whose source
  // text names the image.
  NamedTmpfs tmpfs(image.string());
  ASSERT_TRUE(tmpfs.ok());
  auto refused = acc::check_accelerated_volume(env, tmpfs.point());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "file-search:volume");
  ServiceSide side;
  const auto scope = side.scope(tmpfs.point(), {tmpfs.point()});
  auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope); });
  ASSERT_FALSE(exchange.result);
  EXPECT_EQ(exchange.result.error(), "file-search:volume");
  EXPECT_TRUE(exchange.paths().empty());

  // What the mount table may say of the same point, none of it enough: a
  // FUSE mount of a user, an image outside the test root, a kernel driver
  // over a plain file, a block device that is not the one mounted.
  {
    // The loop device really holds this NTFS image, so the entries naming it cannot be refused for
    // a bad boot sector; what the entry says of the mount has to decide.
    LoopDevice loop(image);
    ASSERT_FALSE(loop.device().empty());
    const auto outside = std::filesystem::path("/tmp") / ("plovarix-outside-" + std::to_string(::getpid()) + ".img");
    std::filesystem::copy_file(image, outside, std::filesystem::copy_options::overwrite_existing);
    const std::string point = tmpfs.point();
    // The fields are those of mountinfo: ids, device number, root, mount point, options, then
    // after the dash the type, the source and the superblock options. The entries vary the user
    // id, the image's place, the driver, the device number 8:99 and, last, a plain fuse type over
    // a block device.
    for (const auto& line : {"1 1 0:77 / " + point + " ro - fuse " + image.string() + " ro,user_id=1000,group_id=1000",
                             "1 1 0:77 / " + point + " ro - fuse " + outside.string() + " ro,user_id=0,group_id=0",
                             "1 1 0:77 / " + point + " ro - ntfs3 " + image.string() + " ro",
                             "1 1 8:99 / " + point + " ro - fuseblk " + loop.device() + " ro,user_id=0,group_id=0",
                             "1 1 0:77 / " + point + " ro - fuse " + loop.device() + " ro,user_id=0,group_id=0"}) {
      // A fresh overlay per entry replaces only the mount table; the rest is still answered by
      // env, test root included.
      test_support::OverlayEnv told(env);
      told.set_file("/proc/self/mountinfo", line + "\n");
      auto answer = acc::check_accelerated_volume(told, point);
      ASSERT_FALSE(answer) << line;
      EXPECT_EQ(answer.error(), "file-search:volume") << line;
    }
    std::filesystem::remove(outside);
  }
}

TEST(VolumeCheck, AnNtfs3gMountOfALoopDeviceScans) {
  SKIP_WITHOUT_MOUNTS();
  const auto image = ntfs_test::make_image("loop.img", {}, "16M");
  ntfs_test::build(image, "mkdir\tShared\nfile\tShared/one.txt\t3\n");
  LoopDevice loop(image);
  // A machine without loop devices skips this test, as the mount itself depends on one.
  if (loop.device().empty()) GTEST_SKIP() << "no loop device here";
  Mounted mounted(loop.device());
  ASSERT_TRUE(mounted.ok());
  // As installed: no test root.
  os::SystemEnv env;
  auto volume = acc::check_accelerated_volume(env, mounted.point());
  ASSERT_TRUE(volume) << volume.error();
  // The device is reported as the mount names it, not as the image behind the loop device.
  EXPECT_EQ(volume->device, loop.device());
  EXPECT_EQ(volume->serial, boot_serial(image));
  ServiceSide side;
  const auto scope = side.scope(mounted.point(), {mounted.point()});
  auto exchange = side.run([&](acc::ServerConnection& c) { return acc::accelerator_scan_volume(c, scope); });
  ASSERT_TRUE(exchange.result) << exchange.result.error();
  EXPECT_EQ(exchange.paths(), (std::vector<std::string>{mounted.point() + "/Shared/one.txt"}));
}

TEST(VolumeCheck, BootSectorSerial) {
  std::string boot(512, '\0');
  boot.replace(3, 8, "NTFS    ");
  // Eight serial bytes, of which the first four give the result, low byte first: 78 56 34 12
  // becomes 0x12345678. The other four differ, so reading the wrong half would show.
  const std::string serial = "\x78\x56\x34\x12\xEF\xCD\xAB\x90";
  boot.replace(0x48, 8, serial);
  EXPECT_EQ(acc::ntfs_boot_serial(boot), 0x12345678u);
  auto fat = boot;
  fat.replace(3, 8, "MSDOS5.0");
  EXPECT_FALSE(acc::ntfs_boot_serial(fat));
  // Cut at 64 bytes, the NTFS mark is still complete but the serial at 0x48, or 72, is missing.
  EXPECT_FALSE(acc::ntfs_boot_serial(boot.substr(0, 0x40)));
}

TEST(VolumeScan, NtfsTimes) {
  // NTFS counts steps of 100 nanoseconds from 1601, and this number of them is the start of 1970.
  EXPECT_EQ(acc::ntfs_time_seconds(116444736000000000ull), 0u);
  // 25,000,000 steps are 2.5 seconds, and the fraction is dropped.
  EXPECT_EQ(acc::ntfs_time_seconds(116444736000000000ull + 25'000'000), 2u);
  // Just before 1970 truncates toward zero; earlier has no value.
  EXPECT_EQ(acc::ntfs_time_seconds(116444736000000000ull - 9'999'999), 0u);
  // Exactly one second before 1970, the first value that would be negative in whole seconds.
  EXPECT_EQ(acc::ntfs_time_seconds(116444736000000000ull - 10'000'000), std::nullopt);
  EXPECT_EQ(acc::ntfs_time_seconds(0), std::nullopt);
}

}  // namespace

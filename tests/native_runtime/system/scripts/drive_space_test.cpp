/*
 * Checks how the free and total bytes of a mount point are read, from the path given by the caller
 * to the record that comes back. Some tests use the real collector and compare its figures with
 * df; others put a TestHost in its place, which returns a prepared answer and keeps the requests
 * it got. The outcomes are kept apart throughout: a record, no record for a path that does not
 * qualify, and an error. The last test covers the drive letter rule for Windows paths, which needs
 * no host.
 */
#include "native_runtime/system/scripts/drive_space.h"

#include <gtest/gtest.h>

#include <sstream>

#include "native_runtime/system/scripts/embedded_scripts.h"
#include "os/process.h"
#include "payload/write.h"
#include "support/ntfs_mount.h"
#include "support/overlay_env.h"
#include "support/temp_home.h"
#include "native_runtime/system/scripts/test_host.h"

namespace {

using namespace native_runtime::system::scripts;
using system_test::TestHost;

using Space = base::Result<std::optional<CleanupDriveSpace>>;

// A host with only the real drive space collector registered, so the figures come from this
// machine.
NativeScriptHost program_host(os::Env& env) {
  auto registry = std::make_shared<CollectorRegistry>();
  register_drive_space_collector(*registry);
  return NativeScriptHost(env, registry);
}

// df's "Avail" and "Size" of `path` in bytes.
std::pair<std::uint64_t, std::uint64_t> df_figures(const std::string& path) {
  // -B1 asks for plain bytes. The column order, avail before size, has to match the order in which
  // the figures are read below.
  auto out = os::run_with_deadline(
      {.program = "df", .args = {"-B1", "--output=avail,size", path}, .stdout_mode = os::Stdio::Pipe},
      std::chrono::seconds(30));
  EXPECT_TRUE(out && out->status && out->status->success());
  std::istringstream lines(out ? out->stdout_bytes : "");
  std::string header;
  std::getline(lines, header);
  // Both stay 0 when df fails, so the caller still gets a pair and its comparisons report the
  // problem.
  std::uint64_t avail = 0, size = 0;
  lines >> avail >> size;
  return {avail, size};
}

// The larger minus the smaller, because an unsigned 3 - 5 would wrap to a huge number.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

TEST(DriveSpace, TheRootAgreesWithDf) {
  test_support::TempHome home;
  auto host = program_host(home.env());
  // Other programs write to the same disk meanwhile: df is asked before and
  // after, and our figure lies between the two (within a MiB of either).
  const auto [avail_before, size] = df_figures("/");
  const Space space = read_cleanup_drive_space(home.env(), host, "/");
  ASSERT_TRUE(space && *space) << (space ? "no record" : space.error());
  const auto [avail_after, size_after] = df_figures("/");
  EXPECT_EQ((*space)->drive, "/");
  // Free space may have grown or shrunk between the two df calls, so the bounds are sorted first.
  const std::uint64_t low = std::min(avail_before, avail_after), high = std::max(avail_before, avail_after);
  // The MiB of slack is added on this side; taking it from low could wrap below zero on an almost
  // full disk.
  EXPECT_GE((*space)->free_bytes + (1u << 20), low);
  EXPECT_LE((*space)->free_bytes, high + (1u << 20));
  EXPECT_EQ((*space)->total_bytes, size);
  EXPECT_EQ(size_after, size);
  // Blanks around, and one trailing slash on a longer mount point.
  const Space trimmed = read_cleanup_drive_space(home.env(), host, " / ");
  ASSERT_TRUE(trimmed && *trimmed);
  EXPECT_EQ((*trimmed)->drive, "/");
  // A position of 0 means the text starts with these keys in this order; the figures after them
  // vary.
  EXPECT_EQ(payload::to_json(**trimmed).find(R"({"drive":"/","free_bytes":)"), 0u);
}

TEST(DriveSpace, OnlyTheMountPointOfALocalFileSystemHasARecord) {
  test_support::TempHome home;
  auto host = program_host(home.env());
  // Windows paths, relative or empty text and folders that are no mount point are not errors: they
  // simply have no record.
  for (const std::string& text : std::vector<std::string>{"C:\\Users", "C:\\", "c:", "Users", "", "/proc/self", home.path()}) {
    EXPECT_EQ(read_cleanup_drive_space(home.env(), host, text), Space(std::nullopt)) << text;
  }
  // The length is given so that the NUL stays in the string; a plain literal would end before it.
  // Such a path is an error, unlike the ones above.
  EXPECT_EQ(read_cleanup_drive_space(home.env(), host, std::string("/\0", 2)), base::fail("Invalid drive path"));

  test_support::OverlayEnv overlay(home.env());
  overlay.set_file("/proc/self/mountinfo",
                   "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                   "40 27 0:50 / /mnt/share rw,relatime - nfs4 server:/export rw,vers=4.2\n");
  // This host would give a valid record for the share if asked. The empty request list at the end
  // shows that a network mount is ruled out from mountinfo before a script is run.
  TestHost never(ScriptOutcome::printed(R"({"drive":"/mnt/share","free_bytes":1,"total_bytes":2})"));
  EXPECT_EQ(read_cleanup_drive_space(overlay, never, "/mnt/share"), Space(std::nullopt));
  EXPECT_EQ(read_cleanup_drive_space(overlay, never, "/mnt/share/"), Space(std::nullopt));
  EXPECT_TRUE(never.requests.empty());
}

TEST(DriveSpace, AFuseMountAnswersItsOwnFigures) {
  test_support::TempHome home;
  test_support::NtfsMount ntfs(home.outside() / "ntfs");
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
  auto host = program_host(home.env());
  const std::string point = ntfs.point().string();
  // The trailing slash is dropped, so drive comes back as the bare mount point.
  const Space space = read_cleanup_drive_space(home.env(), host, point + "/");
  ASSERT_TRUE(space && *space) << (space ? "no record" : space.error());
  EXPECT_EQ((*space)->drive, point);
  const auto [avail, size] = df_figures(point);
  EXPECT_LT(distance((*space)->free_bytes, avail), 1u << 20);
  EXPECT_EQ((*space)->total_bytes, size);
  EXPECT_LT((*space)->total_bytes, 64u << 20);  // the 16 MiB image, not the disk below
  std::filesystem::create_directories(ntfs.point() / "below");
  EXPECT_EQ(read_cleanup_drive_space(home.env(), host, point + "/below"), Space(std::nullopt));
}

// Feeds prepared answers through the reader. Blank output means no record, while a negative figure
// or a missing key is an error.
TEST(DriveSpace, TheCollectorsAnswersAreChecked) {
  test_support::TempHome home;
  auto read = [&](ScriptHost& host) { return read_cleanup_drive_space(home.env(), host, "/"); };
  TestHost empty(ScriptOutcome::printed("  \n"));
  EXPECT_EQ(read(empty), Space(std::nullopt));
  ASSERT_EQ(empty.requests.size(), 1u);
  EXPECT_EQ(empty.requests[0].id, kDriveSpaceScript);
  EXPECT_EQ(empty.requests[0].parameter(kDriveRootParameter), "/");

  TestHost negative(ScriptOutcome::printed(R"({"drive":"/","free_bytes":-1,"total_bytes":2})"));
  const auto refused = read(negative);
  ASSERT_FALSE(refused);
  // Only the start of the message is checked, since the detail after it comes from the parser.
  EXPECT_EQ(refused.error().rfind("Drive space returned invalid data: ", 0), 0u) << refused.error();
  TestHost missing_key(ScriptOutcome::printed(R"({"drive":"/","free_bytes":1})"));
  ASSERT_FALSE(read(missing_key));
  // The line ending is trimmed before the script's text goes into the message.
  TestHost failed(ScriptOutcome::failed("statvfs said no\r\n"));
  EXPECT_EQ(read(failed), base::fail("Cannot read drive space: statvfs said no"));
  ScriptOutcome silent;
  // A failing exit code with no text gives the message without a colon or detail.
  silent.exit_code = 5;
  TestHost quiet(silent);
  EXPECT_EQ(read(quiet), base::fail("Cannot read drive space"));
  auto unstartable = TestHost::unstartable("no collector for this script");
  EXPECT_EQ(read(unstartable), base::fail("Cannot read drive space: no collector for this script"));
}

TEST(DriveSpace, TheWindowsDriveRootRule) {
  const std::vector<std::pair<std::string, std::optional<char>>> cases = {
      {"c:", 'C'},           {"C:\\", 'C'},          {"C:/", 'C'},      {"  C:\\\\  ", 'C'},
      {"\\\\?\\C:\\", 'C'},  {"\\\\?\\d:", 'D'},     {"C:\\.", 'C'},     {"C:\\Users", std::nullopt},
      {"\\\\server\\share", std::nullopt},           {"Users", std::nullopt},
      {"", std::nullopt},    {"1:\\", std::nullopt}, {"C:x", std::nullopt},
  };
  for (const auto& [text, letter] : cases) EXPECT_EQ(windows_drive_root_letter(text), letter) << text;
}

}  // namespace

/*
 * Installs FFmpeg from gzip archives into a managed directory and checks both the returned status
 * and the files left beside it. The fixture writes the archive bytes to a fixed download path,
 * runs nd::install_ffmpeg_archive and turns the result into "ok" or the error text, so one
 * comparison pins down the exact outcome. The managed copy, ffmpeg.previous and ffmpeg.part then
 * show how far the install got. Tests about an existing copy write it before they call install.
 */
#include <chrono>

#include "native_runtime/dependencies/ffmpeg_install.h"
#include "test_support.h"

namespace {

namespace nd = native_runtime::dependencies;
using deps_test::ffmpeg_stub;
using deps_test::gzip;
using deps_test::read_file;
using deps_test::write_file;

class Install : public deps_test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    std::filesystem::create_directories(managed_dir());
    managed_ = managed_dir() / "ffmpeg";
    archive_ = managed_dir() / "ffmpeg-download.gz.part";
  }
  // Rewrites the same archive path on each call, so a test can install several times in a row
  // while the managed copy and its backup carry over.
  std::string install(const std::string& archive_bytes) {
    write_file(archive_, archive_bytes);
    auto done = nd::install_ffmpeg_archive(env_, archive_, managed_);
    return done ? "ok" : done.error();
  }
  // symlink_status does not follow links, so a dangling link left at p still counts as existing.
  bool exists(const std::filesystem::path& p) { return std::filesystem::exists(std::filesystem::symlink_status(p)); }

  std::filesystem::path managed_;
  std::filesystem::path archive_;
};

TEST_F(Install, InstallsAndKeepsThePreviousCopy) {
  const std::string first = ffmpeg_stub("ffmpeg version first");
  const std::string second = ffmpeg_stub("ffmpeg version second");
  const std::string third = ffmpeg_stub("ffmpeg version third");
  EXPECT_EQ(install(gzip(first)), "ok");
  EXPECT_EQ(read_file(managed_), first);
  EXPECT_FALSE(exists(managed_dir() / "ffmpeg.previous"));
  EXPECT_FALSE(exists(managed_dir() / "ffmpeg.part"));
  EXPECT_TRUE(exists(archive_));  // removing the download is the caller's step

  // Bytes after the first member are ignored.
  EXPECT_EQ(install(gzip(second) + gzip("second member") + std::string(5000, '\x55')), "ok");
  EXPECT_EQ(read_file(managed_), second);
  EXPECT_EQ(read_file(managed_dir() / "ffmpeg.previous"), first);

  // The backup holds one generation: ffmpeg.previous moves on from the first stub to the second.
  EXPECT_EQ(install(gzip(third)), "ok");
  EXPECT_EQ(read_file(managed_), third);
  EXPECT_EQ(read_file(managed_dir() / "ffmpeg.previous"), second);
}

TEST_F(Install, DamagedOrOutOfBoundsArchivesFailVerification) {
  const std::string good = gzip(ffmpeg_stub());
  std::string bad_crc = good;
  // A gzip member ends with a 4-byte CRC and a 4-byte length, both little-endian. Index size - 8
  // is therefore the lowest CRC byte and size - 1 the highest length byte.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string bad_length = good;
  bad_length[bad_length.size() - 1] ^= 0x01;
  std::string bad_data = good;
  bad_data[good.size() / 2] ^= 0x5A;
  // 1048575 is one byte short of 1 MiB, and dropping four bytes removes the whole length field.
  const struct {
    const char* name;
    std::string archive;
  } cases[] = {
      {"content below 1 MiB", gzip(ffmpeg_stub("ffmpeg version small", 1048575))},
      {"CRC trailer", bad_crc},
      {"length trailer", bad_length},
      {"damaged data", bad_data},
      {"cut short", good.substr(0, good.size() - 4)},
      {"not gzip", std::string(4096, 'x')},
      {"empty", std::string()},
  };
  write_file(managed_, ffmpeg_stub("ffmpeg version old"));
  ::chmod(managed_.c_str(), 0755);
  for (const auto& c : cases) {
    EXPECT_EQ(install(c.archive), "dependency-download:verify") << c.name;
    EXPECT_FALSE(exists(managed_dir() / "ffmpeg.part")) << c.name;
    EXPECT_TRUE(exists(archive_)) << c.name;
    EXPECT_EQ(read_file(managed_), ffmpeg_stub("ffmpeg version old")) << c.name;
  }
  // Exactly 1 MiB is enough to pass the size check (the probe then decides).
  EXPECT_EQ(install(gzip(ffmpeg_stub("ffmpeg version exact", 1048576))), "ok");
}

TEST_F(Install, ContentAbove250MiBFailsVerification) {
  const auto start = std::chrono::steady_clock::now();
  // 262144001 is 250 * 1024 * 1024 + 1. The time bound below also covers building the archive,
  // since start is read first.
  EXPECT_EQ(install(deps_test::gzip_zeros(262144001)), "dependency-download:verify");
  EXPECT_FALSE(exists(managed_dir() / "ffmpeg.part"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(Install, ExecutableThatDoesNotAnswerLeavesThePreviousCopy) {
  const std::string old = ffmpeg_stub("ffmpeg version old");
  write_file(managed_, old);
  ::chmod(managed_.c_str(), 0755);
  // 1100000 is above the 1048576 minimum, so the size check passes and the failing probe decides.
  const std::string silent = deps_test::script("exit 1", 1100000);
  EXPECT_EQ(install(gzip(silent)), "FFmpeg executable validation failed");
  EXPECT_EQ(read_file(managed_), old);
  EXPECT_FALSE(exists(managed_dir() / "ffmpeg.part"));
  EXPECT_FALSE(exists(managed_dir() / "ffmpeg.previous"));
}

TEST_F(Install, MissingArchive) {
  // Calls the installer directly because the fixture's install() would create the archive first.
  EXPECT_EQ(nd::install_ffmpeg_archive(env_, managed_dir() / "missing.gz", managed_).error(),
            "Cannot open FFmpeg archive: No such file or directory (os error 2)");
}

TEST_F(Install, BackupThatCannotBeClearedStopsTheInstall) {
  write_file(managed_, ffmpeg_stub("ffmpeg version old"));
  ::chmod(managed_.c_str(), 0755);
  // A folder with something inside cannot be deleted like a plain file, which makes clearing the
  // backup fail.
  std::filesystem::create_directories(managed_dir() / "ffmpeg.previous" / "inside");
  EXPECT_EQ(install(gzip(ffmpeg_stub())), "Cannot clear FFmpeg backup");
  EXPECT_EQ(read_file(managed_), ffmpeg_stub("ffmpeg version old"));
  // Unlike the verification and probe failures above, this one leaves the unpacked file behind.
  EXPECT_TRUE(exists(managed_dir() / "ffmpeg.part"));
}

}  // namespace

// How outputs reach their final names beyond the ordinary case: with the
// modes the user's umask allows (decrypted files for the owner alone), and on
// a FAT volume, which has neither hard links nor a rename that refuses to
// replace, where every tool still publishes without replacing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "native_runtime/core/file_commands/output_sessions.h"
#include "native_runtime/core/file_commands/unique_output.h"
#include "native_runtime/image/icon_archive.h"
#include "native_runtime/image/image_conversion.h"
#include "native_runtime/image/image_crop.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/image_stitch.h"
#include "native_runtime/image/page_session_fixtures.h"
#include "native_runtime/image/pdf_pages/pdf_image_export.h"
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"
#include "native_runtime/image/container/pvaes_container.h"
#include "os/process.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace image = native_runtime::image;
namespace fc = native_runtime::core::file_commands;

// Runs the real tools into one folder and judges them by what the disk then shows: permission
// bits, file names and contents. Publishing prepares the inputs and holds the mode test, which
// sets the umask, a value shared by the whole process, and puts the earlier one back at its end.
// FatVolume builds on that fixture by mounting a small FAT image over its output folder, and skips
// where this cannot be done. Its single test sends the tools there one after another, so the
// numbers in later names depend on the files made before them.
std::uint32_t mode_of(const std::string& path) {
  // Zeroed, so that a failed stat yields mode 0, which equals none of the modes expected here.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
  return info.st_mode & 0777;
}

class Publishing : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(inputs);
    image_test::make_png(inputs / "a.png");
    image_test::make_png(inputs / "b.png");
    test_support::write_text(inputs / "notes.txt", "private words");
  }

  // The fixed password lets the result of an encryption be passed straight back in for decryption.
  // The last field, which takes the hooks that fix salt and nonce, stays null because no encrypted
  // bytes are compared here.
  image::ContainerJob container_job(const fs::path& input, const fs::path& folder) {
    return image::ContainerJob{home.env(), nullptr, input.string(), folder.string(), os::SecretBytes("pw"), "op",
                               nullptr, nullptr};
  }

  test_support::TempHome home{"output-publishing"};
  fs::path inputs = home.documents() / "inputs";
};

TEST_F(Publishing, OutputsTakeTheUmaskAndDecryptedFilesStayPrivate) {
  const fs::path out = home.documents() / "out";
  // umask returns the mask it replaces, which is kept for the end. 077 removes all rights of group
  // and others, so a file asked for with 0644 ends as 0600.
  const mode_t before = ::umask(077);
  const image::ImageBatchHost host{home.env(), nullptr};
  auto converted = image::convert_images(host, {(inputs / "a.png").string()}, out.string(), "BMP");
  ASSERT_TRUE(converted && converted->success_count == 1);
  EXPECT_EQ(mode_of((out / "a.bmp").string()), 0600u);
  auto written = fc::write_unique_file_bytes(home.env(), out.string(), "page.txt", {'x'});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(mode_of(*written), 0600u);

  ::umask(022);
  auto again = image::convert_images(host, {(inputs / "a.png").string()}, out.string(), "BMP");
  ASSERT_TRUE(again && again->success_count == 1);
  // The first conversion still holds a.bmp, so this one lands on number 1.
  EXPECT_EQ(mode_of((out / "a_1.bmp").string()), 0644u);
  auto sealed = image::encrypt_pvaes_container(container_job(inputs / "notes.txt", out));
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(mode_of(sealed->output_path), 0644u);
  auto opened = image::decrypt_pvaes_container(container_job(sealed->output_path, out));
  ASSERT_TRUE(opened) << opened.error();
  // The mask of 022 would let 0644 through, as it just did for the container, so the stricter mode
  // has to come from the decryption itself.
  EXPECT_EQ(mode_of(opened->output_path), 0600u) << "a decrypted file is for its owner alone";
  EXPECT_EQ(test_support::read_text(opened->output_path), "private words");
  ::umask(before);
}

// Why a FAT volume cannot be mounted here; empty when it can.
std::string fat_unavailable() {
  // The text returned becomes the skip message, so the first obstacle found is the one reported.
  if (::geteuid() != 0) return "not root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (::access("/usr/bin/fusefat", X_OK) != 0 || ::access("/usr/sbin/mkfs.vfat", X_OK) != 0) return "no fusefat";
  return {};
}

// Waits for the program to end and returns its exit code. -1 stands for a program that could not
// be started, a failed wait, or an end without an exit code, so comparing with 0 covers every
// failure.
int run(const std::string& program, const std::vector<std::string>& args) {
  os::SpawnOptions options;
  options.program = program;
  options.args = args;
  auto child = os::spawn(options);
  if (!child) return -1;
  auto status = child->wait();
  return status && status->code ? *status->code : -1;
}

class FatVolume : public Publishing {
 protected:
  void SetUp() override {
    // Has to come first: it makes the inputs, which the tools need whatever the output volume is.
    Publishing::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running. TearDown still runs, and
    // finds mounted false.
    if (auto why = fat_unavailable(); !why.empty()) GTEST_SKIP() << why;
    const fs::path image_file = home.outside() / "fat.img";
    // The mount point must exist before fusefat is started.
    fs::create_directories(out);
    // The steps build on each other: a file of 16 MB, a FAT file system in it, then the mount.
    // Each ASSERT stops at the first failure.
    ASSERT_EQ(run("/usr/bin/truncate", {"-s", "16M", image_file.string()}), 0);
    ASSERT_EQ(run("/usr/sbin/mkfs.vfat", {image_file.string()}), 0);
    ASSERT_EQ(run("/usr/bin/fusefat", {"-o", "rw+", image_file.string(), out.string()}), 0);
    // Reached only after a successful mount, so TearDown never unmounts a folder that is not one.
    mounted = true;
  }
  // Runs before the fixture's members are destroyed, so the volume is detached by the time home
  // goes away.
  void TearDown() override {
    if (mounted) run("/usr/bin/fusermount", {"-u", out.string()});
  }

  std::vector<std::string> hidden() const {
    std::vector<std::string> left;
    for (const auto& name : test_support::folder_names(out))
      if (name.starts_with(".")) left.push_back(name);
    return left;
  }

  fs::path out = home.documents() / "stick";
  bool mounted = false;
};

TEST_F(FatVolume, EveryToolPublishesWithoutLinks) {
  const image::ImageBatchHost host{home.env(), nullptr};
  auto converted = image::convert_images(host, {(inputs / "a.png").string()}, out.string(), "BMP");
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ(converted->success_count, 1u) << (converted->errors.empty() ? "" : converted->errors.front());
  // The same input again asks for a.bmp a second time and must get a_1.bmp without harming the
  // first.
  auto second = image::convert_images(host, {(inputs / "a.png").string()}, out.string(), "BMP");
  ASSERT_TRUE(second && second->success_count == 1);

  image::CropImageJob crop{home.env()};
  crop.input_path = (inputs / "a.png").string();
  crop.output_dir = out.string();
  crop.crop_width = 4, crop.crop_height = 4;
  crop.format = "png";
  crop.jpeg_quality = 90;
  crop.background_rgba = "#00000000";
  auto cropped = image::crop_image_file(crop);
  ASSERT_TRUE(cropped) << cropped.error();

  image::StitchRequest stitch;
  stitch.input_paths = {(inputs / "a.png").string(), (inputs / "b.png").string()};
  stitch.output_dir = out.string();
  stitch.mode = "vertical";
  stitch.reference = "first";
  stitch.format = "png";
  stitch.jpeg_quality = 90;
  stitch.background_rgba = "00000000";
  stitch.scale_percent = 100;
  auto stitched = image::run_image_stitch(image::StitchHost{home.env(), nullptr, nullptr}, stitch);
  ASSERT_TRUE(stitched) << stitched.error();

  auto sealed = image::encrypt_pvaes_container(container_job(inputs / "notes.txt", out));
  ASSERT_TRUE(sealed) << sealed.error();
  // Reads the container from the FAT volume but writes beside it, so notes.txt is absent from the
  // listing below.
  auto opened = image::decrypt_pvaes_container(container_job(sealed->output_path, home.documents()));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(test_support::read_text(opened->output_path), "private words");

  fc::OutputSessions sessions(home.env());
  auto id = sessions.begin_icon_archive_write(out.string(), "icons.zip");
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(sessions.append_icon_archive_chunk(*id, {'P', 'K', 5, 6}));
  auto archive = image::finalize_icon_archive_write(sessions, *id);
  ASSERT_TRUE(archive) << archive.error();

  auto session = image::create_pdf_to_image_session(home.env());
  ASSERT_TRUE(session);
  ASSERT_TRUE(image::write_pdf_to_image_page(home.env(), session->session_id, "page_00001.png", image_test::small_png()));
  payload::PdfToImageExportRequest request;
  request.session_id = session->session_id;
  request.pages = {1};
  request.page_count = 1;
  request.output_dir = out.string();
  request.format = "png";
  request.mode = "pages";
  auto exported = image::run_pdf_to_image_export(
      image::PdfToImageExportHost{home.env(), nullptr, [] { return std::uint64_t{60'000'000}; }}, request, nullptr, "job");
  ASSERT_TRUE(exported) << exported.error();

  // a.bmp and a_1.bmp exist by now, so a different tool has to continue the same numbering with
  // a_2.bmp.
  auto unique = fc::write_unique_file_bytes(home.env(), out.string(), "a.bmp", {'x'});
  ASSERT_TRUE(unique) << unique.error();

  // The whole listing is compared, so a replaced output shows up as a missing name and a stray
  // file as an extra one.
  EXPECT_EQ(test_support::folder_names(out),
            (std::vector<std::string>{"a.bmp", "a_1.bmp", "a_2.bmp", "a_crop.png", "document_page_01.png", "icons.zip",
                                      "notes.txt.pvaes", "stitched_image.png"}));
  EXPECT_EQ(hidden(), std::vector<std::string>{});
  // The length is given explicitly, and the content must be just the four bytes appended above.
  EXPECT_EQ(test_support::read_text(out / "icons.zip"), std::string("PK\x05\x06", 4));
}

}  // namespace

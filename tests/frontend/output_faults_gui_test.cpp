// What the image, PDF and media pages tell when the output folder's disk is
// full or cannot be written: the sentence in the page's language, after the
// file's name where a batch answers per file. The default output folder is a
// small tmpfs here (filled, then read-only); screenshots of each page in
// both languages go to <build>/artifacts/screenshots/.
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <tuple>

#include "gui_fixture.h"
#include "os/process.h"
#include "support/file_text.h"
#include "support/noise_pdf.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

// Drives the real program's pages against an output folder on a 1 MiB tmpfs that is filled up or
// remounted read-only, and checks that each page tells the fault in the chosen language. A test
// makes its input files first, mounts the folder, brings about the fault and only then starts the
// program. For each language it switches the interface with language(), gives the page a file,
// runs the tool and waits in expect_told() for the sentence. The flag mounted_ links the mount to
// TearDown(), which also runs after a skipped test.
class OutputFaultPages : public FrontendGui {
 protected:
  void TearDown() override {
    finish_program();
    // The program is finished first, so it no longer works in the folder when the mount goes.
    // MNT_DETACH takes the mount out of the tree even if something still holds it busy.
    if (mounted_) ::umount2(root().c_str(), MNT_DETACH);
  }

  fs::path root() { return fs::path(home_.path()) / "Downloads" / "PlovArix"; }
  // Lies beside Downloads, not under the mount, so inputs take none of the tmpfs's space and stay
  // readable whatever the fault. Calling it again is harmless, as an existing folder is kept.
  fs::path files() {
    const fs::path dir = fs::path(home_.path()) / "Files";
    fs::create_directories(dir);
    return dir;
  }

  // The reason when no tmpfs may be mounted here.
  std::string mount_small_root() {
    // The mount point has to exist before mount() can use it.
    fs::create_directories(root());
    if (::mount("plovarix-output-faults", root().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
      return std::string("tmpfs mount not allowed here: ") + std::strerror(errno);
    // Set only after mount() succeeded, so a refused mount leaves TearDown() nothing to undo. The
    // empty string returned next means success.
    mounted_ = true;
    return {};
  }

  void language(const std::string& lang, const std::string& theme, const std::string& tool) {
    press({"[data-probe=nav-settings]", "[data-probe=settings-general]", "[data-probe=language] [data-value=" + lang + "]",
           "[data-probe=theme] [data-value=" + theme + "]", "[data-probe=nav-tool-" + tool + "]"});
    // Both values must have changed before the tool page is used, or a sentence could be read in
    // the previous language. The prefix test lets "zh" match a longer tag such as "zh-CN".
    wait_dom("html", [&](const Json& v) { return v["theme"] == theme && v["lang"].get<std::string>().starts_with(lang); });
    wait_dom("[data-probe=page-tool-" + tool + "]", [](const Json& v) { return v.is_object(); });
  }

  // Waits until the page's own text holds `sentence`, then saves the window.
  void expect_told(const std::string& page, const std::string& sentence, const std::string& shot) {
    const Json told = wait_dom(
        "[data-probe=page-tool-" + page + "]",
        [&](const Json& v) { return v.is_object() && v["text"].get<std::string>().find(sentence) != std::string::npos; }, 150);
    // Repeats the condition of the wait so that a miss is reported with the sentence and the
    // page's last state.
    EXPECT_TRUE(told.is_object() && told["text"].get<std::string>().find(sentence) != std::string::npos)
        << page << " never said: " << sentence << "\n" << told.dump();
    // The page must give its own sentence, not the system's raw error text.
    EXPECT_EQ(told.dump().find("os error"), std::string::npos) << told.dump();
    // The batch's lines sit below its result: scrolled into sight by the wheel.
    if (auto point = screen_point(wait_dom("[data-probe=page-tool-" + page + "]", [](const Json& v) { return v.is_object(); }), 0.5, 0.3)) {
      // Button 5 is the wheel turned down in X11, sent twelve times with 20 ms between.
      keys({"mousemove", std::to_string(point->first + 1), std::to_string(point->second + 1), "click", "--repeat", "12", "--delay", "20", "5"});
    }
    settle("main", 300ms);
    const fs::path folder = kArtifacts / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(x11_->save_png(main_, folder / (shot + ".png")));
  }

  bool mounted_ = false;
};

TEST_F(OutputFaultPages, AFullAndAReadOnlyOutputFolderAreToldOnTheImagePdfAndMediaPages) {
  const fs::path picture = files() / "noise.png";
  ASSERT_NE(run("convert", {"-size", "300x300", "xc:", "+noise", "Random", picture.string()}), "failed");
  const fs::path pdf = files() / "report.pdf";
  ASSERT_EQ(test_support::write_noise_pdf(pdf), "");
  const fs::path video = files() / "clip.mp4";
  ASSERT_NE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3", "-c:v", "libx264",
                           "-preset", "ultrafast", "-pix_fmt", "yuv420p", video.string()}),
            "failed");
  if (const std::string refused = mount_small_root(); !refused.empty()) GTEST_SKIP() << refused;
  {
    // Takes up all the free space, at most 256 blocks of 4096 bytes in 1 MiB. Each block is
    // flushed because a buffered write would seem to succeed; the first block that does not fit
    // puts the stream in a failed state and ends the loop. The file stays after the stream closes
    // and keeps the disk full.
    std::ofstream filler(root() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  start();

  struct Said {
    std::string lang, theme, full, read_only;
  };
  const std::vector<Said> languages = {
      {"zh", "light", "输出文件夹所在的磁盘空间不足", "无法写入输出文件夹"},
      {"en", "dark", "not enough space on the disk of the output folder", "the output folder cannot be written"},
  };
  // The order matters: the full disk comes first, since nothing could fill the folder once it is
  // read-only.
  for (const std::string fault : {"full", "read-only"}) {
    if (fault == "read-only") {
      // Must go before the remount, which would forbid deleting it. It also lets the final check
      // expect an entirely empty folder.
      fs::remove(root() / "filler");
      // Changes the existing mount under the running program. The flags of the first mount are
      // repeated because a remount replaces them, and it fails while a file there is still open
      // for writing.
      ASSERT_EQ(::mount(nullptr, root().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, ""), 0)
          << std::strerror(errno);
    }
    for (const Said& said : languages) {
      const std::string& sentence = fault == "full" ? said.full : said.read_only;
      // For example "full-zh-light", which makes the image page's picture
      // output-fault-image-full-zh-light.png.
      const std::string suffix = fault + "-" + said.lang + "-" + said.theme;

      language(said.lang, said.theme, "image-batch");
      press({"[data-probe=batch-mode] [data-value=convert]", "[data-probe=batch-format] [data-value=BMP]"});
      drop_paths({picture}, "[data-probe=batch-inputs-item]");
      click("[data-probe=batch-run]");
      // The file's name and the sentence are looked for separately; both calls use one shot name,
      // so they write to the same picture.
      expect_told("image-batch", "noise.png", "output-fault-image-" + suffix);
      expect_told("image-batch", sentence, "output-fault-image-" + suffix);

      language(said.lang, said.theme, "pdf-protect");
      drop_paths({pdf}, "[data-probe=pdf-protect-inputs-item]");
      type_into("[data-probe=pdf-protect-password]", "secret-12");
      type_into("[data-probe=pdf-protect-repeat]", "secret-12");
      click("[data-probe=pdf-protect-run]");
      expect_told("pdf-protect", sentence, "output-fault-pdf-" + suffix);

      language(said.lang, said.theme, "video-convert");
      drop_paths({video}, "[data-probe=video-inputs-item]");
      press({"[data-probe=video-target] [data-value=MKV]"});
      click("[data-probe=video-run]");
      expect_told("video-convert", sentence, "output-fault-video-" + suffix);
    }
  }
  // Nothing partial or hidden was left in the output folder.
  std::vector<std::string> left;
  // The iterator also visits subfolders and names that begin with a dot, so hidden temporary files
  // count too.
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    if (entry.is_regular_file()) left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The Word page on a read-only output folder: the batch is refused before
// the office program starts, with the sentence in the page's language.
TEST_F(OutputFaultPages, AReadOnlyOutputFolderIsToldOnTheWordPage) {
  const fs::path text = files() / "notes.txt";
  test_support::write_text(text, "A line of notes.\n");
  // A profile under the test's home keeps this conversion apart from the user's own office
  // settings.
  ASSERT_NE(run("soffice", {"-env:UserInstallation=file://" + (fs::path(home_.path()) / "office-profile").string(),
                            "--headless", "--convert-to", "docx", "--outdir", files().string(), text.string()}),
            "failed");
  const fs::path document = files() / "notes.docx";
  ASSERT_TRUE(fs::exists(document));
  if (const std::string refused = mount_small_root(); !refused.empty()) GTEST_SKIP() << refused;
  // The folder is mounted writable and made read-only before the program starts, so it never sees
  // a writable one.
  ASSERT_EQ(::mount(nullptr, root().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, ""), 0)
      << std::strerror(errno);
  start();
  for (const auto& [lang, theme, sentence] : {std::tuple{"zh", "light", "无法写入输出文件夹"},
                                              std::tuple{"en", "dark", "the output folder cannot be written"}}) {
    language(lang, theme, "word-to-pdf");
    drop_paths({document}, "[data-probe=word-inputs-item]");
    click("[data-probe=word-run]");
    // The std::string is needed because lang and theme are plain character pointers here, which +
    // cannot join to a literal.
    expect_told("word-to-pdf", sentence, std::string("output-fault-word-read-only-") + lang + "-" + theme);
  }
}

// The compression refuses at once when the disk of its output folder has not
// the room of the input, and says so in the page's language.
TEST_F(OutputFaultPages, AFullOutputFolderIsToldOnTheCompressionPage) {
  const fs::path pdf = files() / "report.pdf";
  ASSERT_EQ(test_support::write_noise_pdf(pdf), "");
  if (const std::string refused = mount_small_root(); !refused.empty()) GTEST_SKIP() << refused;
  {
    std::ofstream filler(root() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Fills the disk block by block until a flush fails, as in the first test.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  start();
  const std::vector<std::pair<std::string, std::string>> languages = {
      {"zh", "输出文件夹所在的磁盘空间不足"}, {"en", "not enough space on the disk of the output folder"}};
  for (const auto& [lang, sentence] : languages) {
    language(lang, lang == "zh" ? "light" : "dark", "pdf-compress");
    drop_paths({pdf}, "[data-probe=pdf-compress-inputs-item]");
    click("[data-probe=pdf-compress-run]");
    expect_told("pdf-compress", sentence, "output-fault-pdf-compress-full-" + lang);
  }
  std::vector<std::string> left;
  // The filler is still there, as this test never removes it, so it alone is left out of the
  // count.
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    if (entry.is_regular_file() && entry.path().filename() != "filler") left.push_back(entry.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace

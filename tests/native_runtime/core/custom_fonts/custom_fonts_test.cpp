/*
 * Tests importing, listing and resetting custom fonts against real files in a temporary home. The
 * fixture writes small, padded or sparse source files into the documents folder, and the tests
 * then compare results, exact error texts and the names left in the custom-fonts folder. A slot's
 * font is stored under the slot name plus the source's extension, so replacing a font can involve
 * two different file names; several tests turn on that. The last test repeats one import with a
 * fault injected at different disk steps and restores the old font after each run.
 */
#include "native_runtime/core/custom_fonts/custom_fonts.h"

#include <fcntl.h>
#include <unistd.h>

#include "native_runtime/core/data_folder/test_home.h"
#include "payload/write.h"
#include "support/fault_env.h"

namespace {

using namespace native_runtime::core::custom_fonts;
using core_test::read_text;
using core_test::TestHome;
using core_test::write_text;
namespace fs = std::filesystem;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The length is given because the first byte is zero: built from a plain C string this would be
// empty.
const std::string kTrueType("\x00\x01\x00\x00", 4);

class CustomFonts : public TestHome {
 protected:
  fs::path fonts() const { return product_data() / "custom-fonts"; }
  // Pads the head with 'f' up to size and never cuts it: a 4-byte head with the default size gives
  // 64 bytes, while an empty head with size 0 gives an empty file.
  fs::path source(const std::string& name, std::string_view head, std::size_t size = 64) {
    const fs::path path = documents() / name;
    std::string bytes(head);
    bytes.resize(std::max(size, bytes.size()), 'f');
    write_text(path, bytes);
    return path;
  }
  fs::path sparse(const std::string& name, std::string_view head, off_t size) {
    const fs::path path = documents() / name;
    write_text(path, std::string(head));
    const int fd = ::open(path.c_str(), O_WRONLY);
    // Extends the file without writing the data, so sizes around 40 MB cost little; the bytes
    // after the head read as zeros.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    // Throws when the folder does not exist, so a test that may not have created it has to check
    // first.
    for (const auto& e : fs::directory_iterator(fonts())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CustomFonts, ImportOfARealTrueTypeFont) {
  ASSERT_TRUE(fs::exists(kDejaVu)) << "fonts-dejavu-core is needed";
  EXPECT_TRUE(list_custom_fonts(env_)->empty());
  fs::copy_file(kDejaVu, documents() / "Font.TTF");
  // Slot and extension are both given in untidy form: " CN-Medium " and "Font.TTF" must end up as
  // cn-medium.ttf.
  auto entry = import_custom_font(env_, " CN-Medium ", (documents() / "Font.TTF").string());
  ASSERT_TRUE(entry) << entry.error();
  const fs::path installed = fonts() / "cn-medium.ttf";
  EXPECT_EQ(payload::to_json(*entry), R"({"slot":"cn-medium","path":")" + installed.string() +
                                          R"(","file_name":"cn-medium.ttf"})");
  EXPECT_EQ(read_text(installed), read_text(kDejaVu));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"cn-medium.ttf"}));
  auto listed = list_custom_fonts(env_);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(payload::to_json(listed->front()), payload::to_json(*entry));
}

TEST_F(CustomFonts, SlotNames) {
  EXPECT_EQ(normalize_font_slot(" CN-Bold ").value(), "cn-bold");
  // U+3000 is the ideographic space, so trimming has to cover more than ASCII blanks.
  EXPECT_EQ(normalize_font_slot("\u3000en-REGULAR\t").value(), "en-regular");
  EXPECT_EQ(normalize_font_slot("cn_bold").error(), "Unknown custom font slot");
  EXPECT_EQ(normalize_font_slot("").error(), "Unknown custom font slot");
  EXPECT_EQ(import_custom_font(env_, "cn_bold", source("a.ttf", kTrueType).string()).error(), "Unknown custom font slot");
  EXPECT_EQ(reset_custom_font(env_, "bold").error(), "Unknown custom font slot");
}

TEST_F(CustomFonts, ExtensionsAndSignatures) {
  EXPECT_EQ(font_file_extension("/a/b.WOFF2").value(), "woff2");
  // A leading dot starts a hidden name and not an extension, while the trailing dot in "font."
  // gives an empty extension and so the other error.
  EXPECT_EQ(font_file_extension("/a/.ttf").error(), "Font file must use a supported extension");
  EXPECT_EQ(font_file_extension("/a/font").error(), "Font file must use a supported extension");
  EXPECT_EQ(font_file_extension("/a/font.").error(), "Font file must be TTF, OTF, WOFF, or WOFF2");
  // The escape stops before the last t, which is no hex digit, so the extension holds the byte
  // 0xFF and is not valid UTF-8.
  EXPECT_EQ(font_file_extension("/a/font.t\xfft").error(), "Font file must use a supported extension");
  EXPECT_TRUE(font_signature_matches("ttf", "true"));
  EXPECT_TRUE(font_signature_matches("otf", "OTTO"));
  EXPECT_FALSE(font_signature_matches("otf", kTrueType));
  EXPECT_TRUE(font_signature_matches("woff", "wOFF"));
  EXPECT_FALSE(font_signature_matches("woff", "wOF2"));

  // Each source breaks one rule. The 3-byte file passes the size check but is shorter than a
  // 4-byte signature; big.ttf is 40 * 1024 * 1024 + 1 bytes, one over the limit; a directory gets
  // the size error; the last path has a NUL inside, kept by the explicit length of 7.
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {source("a.otf", kTrueType), "Font data does not match its file extension"},
      {source("a.ttc", "ttcf"), "Font file must be TTF, OTF, WOFF, or WOFF2"},
      {source("noext", kTrueType), "Font file must use a supported extension"},
      {source("tiny.ttf", "", 3), "Invalid font file"},
      {source("empty.ttf", "", 0), "Font file must be a non-empty file no larger than 40 MB"},
      {sparse("big.ttf", kTrueType, 41'943'041), "Font file must be a non-empty file no larger than 40 MB"},
      {documents(), "Font file must be a non-empty file no larger than 40 MB"},
      {documents() / "missing.ttf", "Cannot read font file: No such file or directory (os error 2)"},
      {std::string("a\0b.ttf", 7), "Invalid font file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(import_custom_font(env_, "en-bold", c.path.string()).error(), c.error);
  }
  // Nothing was installed and no partial copy is left.
  if (fs::exists(fonts())) {
    EXPECT_TRUE(folder_names().empty());
  }
  // The limit is inclusive: exactly 41,943,040 bytes is accepted.
  auto exact = import_custom_font(env_, "en-bold", sparse("exact.woff", "wOFF", 41'943'040).string());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(fs::file_size(fonts() / "en-bold.woff"), 41'943'040u);
  EXPECT_TRUE(import_custom_font(env_, "en-regular", source("t.ttf", "true").string()));
  EXPECT_TRUE(import_custom_font(env_, "cn-bold", source("o.otf", "OTTO").string()));
}

TEST_F(CustomFonts, ASlotHoldsOneFile) {
  ASSERT_TRUE(import_custom_font(env_, "en-bold", source("a.ttf", kTrueType).string()));
  // The new font has another file name, so it does not overwrite en-bold.ttf; the import has to
  // remove that file itself.
  ASSERT_TRUE(import_custom_font(env_, "en-bold", source("b.woff2", "wOF2").string()));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"en-bold.woff2"}));
  auto listed = list_custom_fonts(env_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().file_name, "en-bold.woff2");

  // Two files put there by hand: the first extension in order is listed,
  // a reset removes both.
  write_text(fonts() / "cn-bold.ttf", kTrueType + "x");
  write_text(fonts() / "cn-bold.woff", "wOFFx");
  listed = list_custom_fonts(env_);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // cn-bold comes first although en-bold was installed earlier, so the order does not follow the
  // time of import.
  EXPECT_EQ(listed->at(0).slot, "cn-bold");
  EXPECT_EQ(listed->at(0).file_name, "cn-bold.ttf");
  EXPECT_EQ(listed->at(1).slot, "en-bold");
  ASSERT_TRUE(reset_custom_font(env_, "CN-BOLD"));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"en-bold.woff2"}));
  // Resetting a slot that is already empty succeeds.
  EXPECT_TRUE(reset_custom_font(env_, "cn-bold"));
  EXPECT_TRUE(reset_custom_font(env_, "en-regular"));
}

TEST_F(CustomFonts, AFailedImportKeepsThePreviousFont) {
  ASSERT_TRUE(import_custom_font(env_, "en-bold", source("a.ttf", kTrueType).string()));
  const std::string previous = read_text(fonts() / "en-bold.ttf");
  // The new file cannot take its place: the slot keeps its font.
  fs::create_directories(fonts() / "en-bold.woff2" / "in-the-way");
  // A file cannot be renamed over a directory, whatever rights the test runs with, so this failure
  // does not depend on permissions.
  auto failed = import_custom_font(env_, "en-bold", source("b.woff2", "wOF2").string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Cannot apply custom font: ")) << failed.error();
  EXPECT_EQ(read_text(fonts() / "en-bold.ttf"), previous);
  EXPECT_FALSE(fs::exists(fonts() / ".en-bold.part.woff2"));
}

TEST_F(CustomFonts, ListingChecksWhatIsInstalled) {
  fs::create_directories(fonts());
  // The setups are stored as functions because they must run one at a time, each in an emptied
  // folder. The files show, in order, a link leading outside, a signature of another format, an
  // empty file and one too short to hold a signature.
  struct Case {
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {[&] {
         // The target has a valid signature, so only its location can be the reason for the
         // refusal.
         write_text(outside_ / "elsewhere.ttf", kTrueType + "x");
         fs::create_symlink(outside_ / "elsewhere.ttf", fonts() / "cn-medium.ttf");
       },
       "Custom font path is not permitted"},
      {[&] { write_text(fonts() / "cn-medium.ttf", "wOFFx"); }, "Installed custom font is invalid"},
      {[&] { write_text(fonts() / "cn-medium.otf", ""); }, "Installed custom font has an invalid size"},
      {[&] { write_text(fonts() / "cn-medium.woff", "wO"); }, "Invalid custom font"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // For a link this removes the link itself and leaves its target alone.
    for (const auto& e : fs::directory_iterator(fonts())) fs::remove_all(e.path());
    c.make();
    EXPECT_EQ(list_custom_fonts(env_).error(), c.error);
  }
  // A link to a file inside the folder is no escape.
  for (const auto& e : fs::directory_iterator(fonts())) fs::remove_all(e.path());
  write_text(fonts() / "spare.ttf", kTrueType + "x");
  fs::create_symlink(fonts() / "spare.ttf", fonts() / "en-regular.ttf");
  auto listed = list_custom_fonts(env_);
  ASSERT_TRUE(listed) << listed.error();
  // The entry carries the name of the link's target, not en-regular.ttf.
  EXPECT_EQ(listed->at(0).file_name, "spare.ttf");
}

TEST_F(CustomFonts, WithoutADataFolder) {
  // Both must go, since the data folder falls back to one under HOME when XDG_DATA_HOME is unset.
  env_.set_variable("XDG_DATA_HOME", std::nullopt);
  env_.set_variable("HOME", std::nullopt);
  EXPECT_EQ(list_custom_fonts(env_).error(), "Cannot find AppData folder");
  EXPECT_EQ(reset_custom_font(env_, "cn-bold").error(), "Cannot find AppData folder");
}

}  // namespace

namespace {

// Every disk step of an import failed in turn: the slot keeps the previous
// font or holds the new one whole, and no partial copy stays.
TEST_F(CustomFonts, AFaultAtAnyStepKeepsThePreviousFontOrInstallsTheNewOne) {
  using test_support::FaultEnv;
  ASSERT_TRUE(import_custom_font(env_, "en-bold", source("old.ttf", kTrueType, 100).string()));
  const std::string old_bytes = read_text(fonts() / "en-bold.ttf");
  const fs::path replacement = source("new.woff", "wOFF", 200);
  // Counts the runs in which the fault was really hit, out of 7 * 3 * 2 = 42 combinations.
  int runs = 0;
  for (auto op : {FaultEnv::Op::OpenFolder, FaultEnv::Op::Create, FaultEnv::Op::Write, FaultEnv::Op::Sync,
                  FaultEnv::Op::Close, FaultEnv::Op::Rename, FaultEnv::Op::Remove}) {
    for (auto fault : {FaultEnv::Fault::NoSpace, FaultEnv::Fault::Io, FaultEnv::Fault::ShortWrite}) {
      for (int nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(op) << " #" << nth << " fault " << static_cast<int>(fault));
        // A new wrapper for each run starts with no earlier fault; setup and restoring use env_
        // directly, so no fault can reach them.
        FaultEnv env(env_);
        env.inject(op, nth, fault);
        auto imported = import_custom_font(env, "en-bold", replacement.string());
        const auto names = folder_names();
        // An import may never reach the second use of a step; such a run went undisturbed and is
        // not checked.
        if (env.fired()) {
          ++runs;
          // An import may report success in spite of the fault, but then the new font must be
          // whole and alone.
          if (imported) {
            EXPECT_EQ(names, std::vector<std::string>{"en-bold.woff"});
            EXPECT_EQ(read_text(fonts() / "en-bold.woff"), read_text(replacement));
          } else if (names == std::vector<std::string>{"en-bold.ttf"}) {
            EXPECT_EQ(read_text(fonts() / "en-bold.ttf"), old_bytes);
          } else {
            // Only the removal of the other extension failed: the new font
            // is in place beside the old one.
            EXPECT_EQ(op, FaultEnv::Op::Remove);
            EXPECT_EQ(names, (std::vector<std::string>{"en-bold.ttf", "en-bold.woff"}));
            EXPECT_EQ(read_text(fonts() / "en-bold.woff"), read_text(replacement));
          }
        }
        // Back to the old font for the next run.
        ASSERT_TRUE(reset_custom_font(env_, "en-bold"));
        ASSERT_TRUE(import_custom_font(env_, "en-bold", source("old.ttf", kTrueType, 100).string()));
      }
    }
  }
  // Without this the test would pass with nothing checked if the faults stopped firing.
  EXPECT_GT(runs, 10);
}

}  // namespace

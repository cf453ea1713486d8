/*
 * Tests copying a file into a folder named after its extension, below a rule's output folder. The
 * fixture makes an input and an output folder, and its copy() turns the result into one string,
 * the new path or "error " with the message, so one comparison covers both. Trouble during a copy
 * comes from a FaultEnv wrapped around the environment, whose hook sees each operation. The killed
 * copy needs a process of its own: a child runs the disabled test at the end, with its paths
 * passed in environment variables.
 */
#include "native_runtime/workbench/folders/archive_copy.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/fault_env.h"
#include "support/rerun.h"
#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace fo = ::native_runtime::workbench::folders;

class ArchiveCopyTest : public WorkbenchTest {
 protected:
  void SetUp() override {
    fs::create_directories(input_);
    fs::create_directories(output_);
  }
  // Made anew at each call, so a test can change the output of its copy without touching the
  // others.
  fo::Rule rule() const {
    return fo::Rule{"r", "Rule", input_.string(), output_.string(), "archive-copy", "PNG", "low", true};
  }
  // Without a second argument the copy runs on the fixture's own environment.
  std::string copy(const fs::path& source, os::Env* with = nullptr) {
    auto copied = fo::archive_copy_file(with ? *with : env(), rule(), source.string());
    return copied ? *copied : "error " + copied.error();
  }
  // Every name below the output, hidden ones too.
  std::vector<std::string> output_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(output_))
      names.push_back(fs::relative(entry.path(), output_).string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  const fs::path input_ = docs() / "in";
  const fs::path output_ = docs() / "out";
};

TEST_F(ArchiveCopyTest, FoldersAreNamedAfterTheExtension) {
  // The extension is what follows the last dot, in lower case. Twenty characters still name a
  // folder and 21 go to "other", as do a hyphen, an underscore, a non-ASCII letter and a broken
  // byte. A name that ends in a dot gives an empty folder name, which is not the same as "other".
  const struct {
    std::string name;
    std::string folder;
  } cases[] = {{"photo.JPG", "jpg"},       {"clip.Mp4", "mp4"},  {"a.tar-gz", "other"},
               {"b." + std::string(21, 'x'), "other"}, {"b." + std::string(20, 'x'), std::string(20, 'x')},
               {"README", "other"},        {"name.", ""},        {"c.é", "other"},
               {"d.\xff", "other"},        {"archive.tar.gz", "gz"}, {"e.a_b", "other"}};
  for (const auto& c : cases) EXPECT_EQ(fo::archive_folder_name(c.name), c.folder) << c.name;
  // Number 0 is the name itself; a higher one goes before the last dot, or at the end when there
  // is no dot.
  EXPECT_EQ(fo::archive_candidate_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(fo::archive_candidate_name("report.pdf", 2), "report_2.pdf");
  EXPECT_EQ(fo::archive_candidate_name("archive.tar.gz", 1), "archive.tar_1.gz");
  EXPECT_EQ(fo::archive_candidate_name("README", 1), "README_1");
  EXPECT_EQ(fo::archive_candidate_name("name.", 3), "name_3.");
}

TEST_F(ArchiveCopyTest, ACopyTakesTheFirstFreeNameAndLeavesTheSourceAlone) {
  const fs::path source = write(input_ / "photo.JPG", "jpeg bytes");
  write(output_ / "jpg" / "photo.JPG", "first");
  write(output_ / "jpg" / "photo_1.JPG", "second");
  // photo.JPG and photo_1.JPG are taken, so number 2 is the first free one. Only the folder is in
  // lower case; the file keeps its JPG.
  EXPECT_EQ(copy(source), (output_ / "jpg" / "photo_2.JPG").string());
  EXPECT_EQ(test_support::read_text(output_ / "jpg" / "photo_2.JPG"), "jpeg bytes");
  EXPECT_EQ(test_support::read_text(output_ / "jpg" / "photo.JPG"), "first");
  EXPECT_EQ(test_support::read_text(source), "jpeg bytes");

  EXPECT_EQ(copy(write(input_ / "x.tar-gz", "t")), (output_ / "other" / "x.tar-gz").string());
  EXPECT_EQ(copy(write(input_ / "README", "r")), (output_ / "other" / "README").string());
  // The empty folder name puts this file straight into the output folder.
  EXPECT_EQ(copy(write(input_ / "name.", "n")), (output_ / "name.").string());
  EXPECT_EQ(output_names(), (std::vector<std::string>{"jpg", "jpg/photo.JPG", "jpg/photo_1.JPG", "jpg/photo_2.JPG",
                                                      "name.", "other", "other/README", "other/x.tar-gz"}));
  EXPECT_EQ(copy(input_ / "gone.txt"), "error No such file or directory (os error 2)");
}

// The copy passes the write gate on the folder it holds, whatever rule it is
// handed: a desktop-entry folder as the output copies nothing.
TEST_F(ArchiveCopyTest, AnOutputTheWriteGateRefusesTakesNoCopy) {
  const fs::path menu = home().data_home() / "applications";
  fs::create_directories(menu);
  auto r = rule();
  r.output = menu.string();
  auto copied = fo::archive_copy_file(env(), r, write(input_ / "launcher.desktop", "[Desktop Entry]").string());
  EXPECT_EQ(error_text(copied), "Path outside allowed directories");
  // The refusal comes before the extension folder is made, so nothing new appears in the menu
  // folder.
  EXPECT_FALSE(fs::exists(menu / "desktop"));
  auto beside = rule();
  beside.output = (outside() / "other-disk").string();
  // The folder exists, so the error below is about where it lies, not about a missing path.
  fs::create_directories(beside.output);
  EXPECT_EQ(error_text(fo::archive_copy_file(env(), beside, (input_ / "launcher.desktop").string())),
            "Path outside allowed directories");
}

TEST_F(ArchiveCopyTest, AFolderLinkedOutsideTheOutputIsRefused) {
  fs::create_directories(outside() / "elsewhere");
  // The link takes the place of the folder a jpg copy would use, so the path looks right by name
  // and only resolving it shows the way out.
  fs::create_directory_symlink(outside() / "elsewhere", output_ / "jpg");
  EXPECT_EQ(copy(write(input_ / "photo.jpg", "x")), "error Archive folder resolves outside the configured output");
  EXPECT_TRUE(fs::is_empty(outside() / "elsewhere"));
}

TEST_F(ArchiveCopyTest, ASourceThatGrowsIsDiscardedWithItsWorkFile) {
  const fs::path source = write(input_ / "log.txt", std::string(20'000, 'a'));
  test_support::FaultEnv faults(env());
  bool grown = false;
  faults.on_call = [&](test_support::FaultEnv::Op op, const std::string&) {
    // Acts once, at the first write, when the copy is already under way: the source goes from
    // 20,000 to 30,000 bytes. The new text is written directly, not through faults, so the hook
    // does not call itself.
    if (op != test_support::FaultEnv::Op::Write || grown) return;
    grown = true;
    test_support::write_text(source, std::string(30'000, 'b'));
  };
  EXPECT_EQ(copy(source, &faults), "error Source changed while copying; output discarded");
  // The extension folder stays behind, empty; the list includes hidden names, so a leftover work
  // file would show.
  EXPECT_EQ(output_names(), std::vector<std::string>{"txt"});
}

TEST_F(ArchiveCopyTest, AThousandTakenNamesEndTheSeries) {
  const fs::path source = write(input_ / "a.txt", "x");
  // Takes a.txt and a_1.txt up to a_999.txt, a thousand names with number 0 counted.
  for (unsigned n = 0; n < 1000; ++n) write(output_ / "txt" / fo::archive_candidate_name("a.txt", n), "taken");
  EXPECT_EQ(copy(source), "error Too many output filename conflicts");
  EXPECT_EQ(test_support::folder_names(output_ / "txt").size(), 1000u);
}

// A copy killed half-way leaves only its work file; the next copy into the
// folder sweeps it and makes the one copy.
TEST_F(ArchiveCopyTest, AKilledCopyLeavesNoNamedFileAndIsSweptNextTime) {
  // Three MiB, so that the copy needs more than one write; the child dies at its second.
  const fs::path source = write(input_ / "big.bin", std::string(3u << 20, 'z'));
  const auto run = test_support::run_test_in_child(
      "KilledCopy.DISABLED_DiesAfterTheFirstChunk",
      {.set = {{"PLOVARIX_TEST_SOURCE", source.string()}, {"PLOVARIX_TEST_INPUT", input_.string()},
               {"PLOVARIX_TEST_OUTPUT", output_.string()}}});
  // The child has to fail: a pass would mean that it was never killed and the check of the
  // leftovers proves nothing.
  EXPECT_FALSE(run.passed) << run.output;
  auto left = test_support::folder_names(output_ / "bin");
  // Fatal, because the next line reads left[0].
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".plovarix-archive-")) << left[0];
  EXPECT_EQ(copy(source), (output_ / "bin" / "big.bin").string());
  EXPECT_EQ(test_support::folder_names(output_ / "bin"), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(fs::file_size(output_ / "bin" / "big.bin"), 3u << 20);
}

// The DISABLED_ prefix keeps this out of normal runs; it depends on the three variables the parent
// test sets.
TEST(KilledCopy, DISABLED_DiesAfterTheFirstChunk) {
  os::SystemEnv real;
  test_support::FaultEnv faults(real);
  faults.on_call = [](test_support::FaultEnv::Op op, const std::string&) {
    static int writes = 0;
    // SIGKILL cannot be caught, so no destructor or cleanup runs and the work file stays as it is.
    if (op == test_support::FaultEnv::Op::Write && ++writes == 2) ::raise(SIGKILL);
  };
  const fo::Rule rule{"r", "Rule", ::getenv("PLOVARIX_TEST_INPUT"), ::getenv("PLOVARIX_TEST_OUTPUT"), "archive-copy",
                      "PNG", "low", true};
  base::ignore_result(fo::archive_copy_file(faults, rule, ::getenv("PLOVARIX_TEST_SOURCE")), "killed before it ends");
}

}  // namespace
}  // namespace workbench_test

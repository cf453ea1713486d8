// get_custom_background_media_url and clear_custom_background over a recorded host.
#include "native_runtime/core/custom_background/background_commands.h"

#include <regex>

#include "native_runtime/core/custom_background/background_import.h"
#include "native_runtime/core/custom_background/media_server.h"
#include "support/fault_env.h"
#include "test_support.h"

namespace {

using namespace background_test;
namespace cb = native_runtime::core::custom_background;

// Asks for the address of an imported background and clears the media folder, both through a
// recorded host. Most tests first publish a real file with import_custom_background, then hand its
// path to url_of, which shares the recorder, the environment and one server per test. The answer
// has two layers: an error for a refused path, an empty optional for a file that is not there, and
// a URL otherwise.
class BackgroundCommands : public HomeTest {
 protected:
  cb::MediaServer server_;
  base::Result<std::optional<std::string>> url_of(const fs::path& path) {
    return cb::get_custom_background_media_url(recorder_->host(), env_, server_, path.string());
  }
  fs::path imported() {
    write_file(src("pic.png"), "png bytes");
    auto result = cb::import_custom_background(recorder_->host(), env_, ffmpeg_, src("pic.png").string(), std::nullopt);
    EXPECT_TRUE(result) << result.error();
    return result ? fs::path(result->path) : fs::path();
  }
};

TEST_F(BackgroundCommands, AddressOfAnImportedBackground) {
  const fs::path path = imported();
  auto first = url_of(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(**first, match,
                               std::regex("http://127\\.0\\.0\\.1:([0-9]+)/custom-background/([0-9a-f]{32})/(.+)")))
      << **first;
  EXPECT_EQ(match[3].str(), path.filename().string());
  // The first url_of has already started the server, so this call just returns the running port;
  // the folder named here is not taken over.
  EXPECT_EQ(std::stoi(match[1].str()), server_.ensure_started("/unused").value());
  EXPECT_EQ(match[2].str(), server_.token().value());
  EXPECT_EQ(url_of(path).value(), *first);
  // A link to the file resolves to the same name.
  fs::create_symlink(path, root() / "link.png");
  EXPECT_EQ(url_of(root() / "link.png").value(), *first);
}

TEST_F(BackgroundCommands, RefusedAndMissingFiles) {
  const fs::path path = imported();
  const fs::path folder = recorder_->folder();
  write_file(folder / "notes.txt", "x");
  // Without the hyphen this is not the name of an imported file, so it is refused just like
  // notes.txt.
  write_file(folder / "background", "x");
  fs::create_directories(root() / "elsewhere");
  write_file(root() / "elsewhere" / "background-1.png", "x");
  // This folder's name merely begins with "custom-background", which would satisfy a comparison of
  // path text. The refusal expected below needs whole path components to be compared.
  fs::create_directories(root() / "app" / "custom-background-2");
  write_file(root() / "app" / "custom-background-2" / "background-1.png", "x");
  fs::create_directories(folder / "sub");
  write_file(folder / "sub" / "background-9.png", "x");
  // The two links point at each other, so resolving either one ends in ELOOP, which is error 40 on
  // Linux.
  fs::create_symlink(root() / "loop-a", root() / "loop-b");
  fs::create_symlink(root() / "loop-b", root() / "loop-a");

  const struct {
    fs::path path;
    std::string error;
  } refused[] = {
      {folder / "notes.txt", "Invalid imported background file"},
      {folder / "background", "Invalid imported background file"},
      {root() / "elsewhere" / "background-1.png", "Custom background path is not permitted"},
      {root() / "app" / "custom-background-2" / "background-1.png", "Custom background path is not permitted"},
      {folder, "Custom background path is not permitted"},
      {folder / "sub", "Custom background path is not permitted"},
      {root() / "loop-a", "Cannot access imported background: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : refused) {
    auto result = url_of(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  // Inside a subfolder passes the checks (the server then has no such name).
  auto nested = url_of(folder / "sub" / "background-9.png");
  ASSERT_TRUE(nested && *nested);
  EXPECT_TRUE(nested->value().ends_with("/background-9.png"));

  EXPECT_EQ(url_of(folder / "background-404.png").value(), std::nullopt);
  // This path lies outside the media folder, yet absence wins over the folder check: the answer is
  // an empty value, not a refusal.
  EXPECT_EQ(url_of(root() / "no-such-folder" / "background-1.png").value(), std::nullopt);
  // Using a file as a folder gives ENOTDIR rather than ENOENT, and both count as a missing file.
  EXPECT_EQ(url_of(path / "below-a-file").value(), std::nullopt);
}

TEST_F(BackgroundCommands, ClearRemovesEverythingAndTheOldPathGivesNull) {
  const fs::path path = imported();
  // An import leaves part files alone, so clearing is what has to take them away.
  write_file(recorder_->folder() / "background-7.part.mp4", "left over");
  ASSERT_TRUE(cb::clear_custom_background(recorder_->host(), env_));
  EXPECT_FALSE(fs::exists(recorder_->folder()));
  EXPECT_EQ(url_of(path).value(), std::nullopt);
  // The folder is already gone here; clearing nothing is a success as well.
  EXPECT_TRUE(cb::clear_custom_background(recorder_->host(), env_));
  EXPECT_TRUE(fs::exists(root() / "app"));
}

// A removal that fails part way says why and leaves what it could not
// remove; clearing again finishes the job.
TEST_F(BackgroundCommands, AFailedClearSaysWhyAndCanBeRepeated) {
  using test_support::FaultEnv;
  const fs::path path = imported();
  write_file(recorder_->folder() / "background-7.part.mp4", "left over");
  // The first round starts with two files: one removal fails and the other works, so one name is
  // left. The second round finds just that file, fails on it, and again one is left.
  for (auto fault : {FaultEnv::Fault::Io, FaultEnv::Fault::NoSpace}) {
    // A new wrapper for each round, so that the fault hits the first removal of that round.
    FaultEnv env(env_);
    env.inject(FaultEnv::Op::Remove, 1, fault);
    auto cleared = cb::clear_custom_background(recorder_->host(), env);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Cannot clear custom background: " +
                                   os::OsError{fault == FaultEnv::Fault::Io ? EIO : ENOSPC}.text());
    // The file whose removal failed stays; the rest was still removed.
    EXPECT_EQ(names_in(recorder_->folder()).size(), 1u);
  }
  ASSERT_TRUE(cb::clear_custom_background(recorder_->host(), env_));
  EXPECT_FALSE(fs::exists(recorder_->folder()));
  EXPECT_EQ(url_of(path).value(), std::nullopt);
}

TEST_F(BackgroundCommands, ShellWithoutApplicationFolder) {
  cb::BackgroundHost host = recorder_->host();
  host.app_data_dir = []() -> base::Result<fs::path> { return base::fail("no home"); };
  EXPECT_EQ(cb::clear_custom_background(host, env_).error(), "Cannot find application data folder: no home");
  // "/x" does not matter here: the application folder is asked for first, and its failure is
  // returned.
  EXPECT_EQ(cb::get_custom_background_media_url(host, env_, server_, "/x").error(), "Cannot find application data folder: no home");
}

}  // namespace

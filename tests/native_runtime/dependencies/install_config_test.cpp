// The installer's files beside the executable: install_lang.txt and install_config.json.
#include "native_runtime/dependencies/install_config.h"

#include <sys/stat.h>

#include "payload/write.h"
#include "test_support.h"

namespace {

namespace nd = native_runtime::dependencies;
namespace fs = std::filesystem;
using deps_test::write_file;

// Places a pretend executable in a deep folder and reads the installer's files through an Env that
// reports that path. Values and errors come back as one text, with "error: " in front of the
// latter.
class InstallFiles : public deps_test::HomeTest {
 protected:
  // Four folders lie between home and bin, so a test can climb four levels and still write inside
  // its own home.
  fs::path exe_dir() const { return home() / "a" / "b" / "c" / "d" / "bin"; }
  fs::path exe() const { return exe_dir() / "plovarix-desktop"; }
  // The Env of a program placed at `executable`.
  std::unique_ptr<os::SystemEnv> placed(os::OsResult<fs::path> executable) {
    // Only the executable's path is replaced; passing a failed result instead simulates a system
    // that cannot tell it.
    auto options = home_.env_options();
    options.executable = std::move(executable);
    return std::make_unique<os::SystemEnv>(std::move(options));
  }
  std::string lang() {
    auto r = nd::get_install_lang(*placed(exe()));
    return r ? *r : "error: " + r.error();
  }
  std::string config() {
    auto r = nd::get_install_config(*placed(exe()));
    return r ? payload::to_json(*r) : "error: " + r.error();
  }
};

TEST_F(InstallFiles, LanguageIdentifiers) {
  // The text is trimmed and read as an unsigned 32-bit number: 2052 gives "zh", other valid
  // numbers "en". One leading plus is allowed, a minus is not. Digits are read from the left, so
  // "99999999999x" overflows at its tenth digit, before the x is reached. The byte order mark is
  // not a blank and fails as a digit; its literal is split because the escape would otherwise
  // swallow the digits after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2052\n", "zh"},
      {"1033", "en"},
      {"+2052", "zh"},
      {" \t2052\r\n ", "zh"},
      {"0", "en"},
      {"4294967295", "en"},
      {"\xEF\xBB\xBF"
       "2052",
       "error: invalid digit found in string"},
      {"", "error: cannot parse integer from empty string"},
      {"  \n", "error: cannot parse integer from empty string"},
      {"-1", "error: invalid digit found in string"},
      {"+", "error: invalid digit found in string"},
      {"++1", "error: invalid digit found in string"},
      {"20 52", "error: invalid digit found in string"},
      {"4294967296", "error: number too large to fit in target type"},
      {"99999999999x", "error: number too large to fit in target type"},
      {"\xff\xfe", "error: stream did not contain valid UTF-8"},
  };
  for (const auto& [text, expected] : cases) {
    write_file(exe_dir() / "install_lang.txt", text);
    EXPECT_EQ(lang(), expected) << text;
  }
}

TEST_F(InstallFiles, LanguageFileErrors) {
  EXPECT_EQ(lang(), "error: No such file or directory (os error 2)");
  fs::create_directories(exe_dir() / "install_lang.txt");
  EXPECT_EQ(lang(), "error: Is a directory (os error 21)");
  // A failure to learn the executable's path is passed on with its own system text.
  EXPECT_EQ(nd::get_install_lang(*placed(os::os_fail(ESRCH))).error(), "No such process (os error 3)");
  // A bare name has no folder part, so there is nowhere to look.
  EXPECT_EQ(nd::get_install_lang(*placed(fs::path("plovarix-desktop"))).error(), "Cannot find exe directory");
  // Above the executable's folder nothing counts.
  write_file(exe_dir().parent_path() / "install_lang.txt", "2052");
  EXPECT_EQ(lang(), "error: Is a directory (os error 21)");
}

TEST_F(InstallFiles, ConfigRecords) {
  // Only string values count: a number, null or a document that is no object leaves the default.
  // An empty string is a value and stays. The path is read as "installPath" but written as
  // "install_path", and is empty when the file lacks it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"language":"en"})", R"({"language":"en","install_path":""})"},
      {R"({"language":"en","installPath":"/opt/PlovArix","other":1})",
       R"({"language":"en","install_path":"/opt/PlovArix"})"},
      {R"({"installPath":5})", R"({"language":"zh","install_path":""})"},
      {R"({"language":"","installPath":"D:\\Apps"})", R"({"language":"","install_path":"D:\\Apps"})"},
      {R"({"language":null})", R"({"language":"zh","install_path":""})"},
      {R"([1,2])", R"({"language":"zh","install_path":""})"},
      {R"("text")", R"({"language":"zh","install_path":""})"},
  };
  for (const auto& [text, expected] : cases) {
    write_file(exe_dir() / "install_config.json", text);
    EXPECT_EQ(config(), expected) << text;
  }
  // Broken JSON is an error, unlike valid JSON of the wrong shape.
  write_file(exe_dir() / "install_config.json", "{\"language\":");
  EXPECT_TRUE(config().starts_with("error: Cannot parse install_config.json: ")) << config();
  EXPECT_NE(config().find("line 1"), std::string::npos) << config();
  // This byte cannot occur in UTF-8, so reading fails before any parsing.
  write_file(exe_dir() / "install_config.json", "\xff");
  EXPECT_EQ(config(), "error: Cannot read install_config.json: stream did not contain valid UTF-8");
  fs::remove(exe_dir() / "install_config.json");
  fs::create_directories(exe_dir() / "install_config.json");
  EXPECT_EQ(config(), "error: Cannot read install_config.json: Is a directory (os error 21)");
}

TEST_F(InstallFiles, ConfigOnlyBesideTheExecutable) {
  // With no file at all, the path defaults to a folder below Documents, not to the empty text an
  // incomplete file gives.
  const std::string defaults =
      R"({"language":"zh","install_path":")" + (home() / "Documents" / "PlovArix").string() + R"("})";
  EXPECT_EQ(config(), defaults);
  // Files one to four folders above are never read.
  fs::path up = exe_dir();
  for (int i = 0; i < 4; ++i) {
    up = up.parent_path();
    write_file(up / "install_config.json", R"({"language":"en","installPath":"/elsewhere"})");
    EXPECT_EQ(config(), defaults) << up;
  }
  // The user's own setting for the documents folder takes over, with $HOME filled in.
  write_file(home() / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(config(), R"({"language":"zh","install_path":")" + (home() / "Docs" / "PlovArix").string() + R"("})");
  // Without a home there is no documents folder, so the path is empty but the call still succeeds.
  env_.set_variable("HOME", std::nullopt);
  EXPECT_EQ(config(), R"({"language":"zh","install_path":""})");
  EXPECT_EQ(nd::get_install_config(*placed(fs::path("x"))).error(), "Cannot find exe directory");
}

TEST_F(InstallFiles, RunningExecutable) {
  // The test program's own folder holds neither file.
  os::SystemEnv running;
  EXPECT_EQ(nd::get_install_lang(running).error(), "No such file or directory (os error 2)");
  // A missing language file is an error, whereas a missing config file yields defaults.
  EXPECT_TRUE(nd::get_install_config(running).has_value());
}

}  // namespace

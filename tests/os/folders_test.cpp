/*
 * Checks how the user's folders are worked out from environment variables and the user-dirs.dirs
 * file. An absolute XDG variable wins over the default below HOME; documents and downloads come
 * from the file in the config folder, with a default below HOME when it has no usable entry. The
 * fixture tests run on an in-memory environment, so the machine's own variables and files play no
 * part. The parser is also called directly with single texts, and the last tests use the real
 * SystemEnv with the process's variables, the disk and the running program.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "os/folders.h"
#include "os/system_env.h"
#include "support/fake_env.h"
#include "support/stand_ins.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The folder rules over an Env of the test's own: HOME set, nothing else.
class Folders : public ::testing::Test {
 protected:
  // Runs before each test on a fresh env_, so variables and files set by one test do not reach the
  // next.
  void SetUp() override { env_.set_variable("HOME", home().string()); }
  fs::path home() const { return "/home/ann"; }
  void write_user_dirs(const fs::path& config, const std::string& text) { env_.write(config / "user-dirs.dirs", text); }

  test_support::FakeEnv env_;
};

TEST_F(Folders, DefaultsBelowHome) {
  EXPECT_EQ(env_.home_dir(), home());
  EXPECT_EQ(env_.roaming_app_data_dir(), home() / ".local/share");
  EXPECT_EQ(env_.local_app_data_dir(), home() / ".local/state");
  EXPECT_EQ(env_.config_home_dir(), home() / ".config");
  EXPECT_EQ(env_.documents_dir(), home() / "Documents");
  EXPECT_EQ(env_.downloads_dir(), home() / "Downloads");
  // The temporary and program data folders have fixed defaults outside the home.
  EXPECT_EQ(env_.temp_dir(), fs::path("/tmp"));
  EXPECT_EQ(env_.program_data_dir(), fs::path("/var/lib"));
}

TEST_F(Folders, XdgVariablesWinAndRelativeOnesAreIgnored) {
  env_.set_variable("XDG_DATA_HOME", "/data/roaming");
  env_.set_variable("XDG_STATE_HOME", "/data/local");
  // A relative path would depend on the current folder, so it is treated as if the variable were
  // not set, and the default below HOME applies.
  env_.set_variable("XDG_CONFIG_HOME", "relative/config");
  env_.set_variable("TMPDIR", "/scratch");
  env_.set_variable(std::string(test_support::kProgramDataVariable), "/srv/program-data");
  EXPECT_EQ(env_.roaming_app_data_dir(), fs::path("/data/roaming"));
  EXPECT_EQ(env_.local_app_data_dir(), fs::path("/data/local"));
  EXPECT_EQ(env_.config_home_dir(), home() / ".config");
  EXPECT_EQ(env_.temp_dir(), fs::path("/scratch"));
  EXPECT_EQ(env_.program_data_dir(), fs::path("/srv/program-data"));

  // An empty value counts as unset too, so the earlier "/scratch" gives way to the default.
  env_.set_variable("TMPDIR", "");
  EXPECT_EQ(env_.temp_dir(), fs::path("/tmp"));
}

TEST_F(Folders, UnknownWithoutHome) {
  // nullopt stands for an absent variable, which is different from one set to an empty string.
  env_.set_variable("HOME", std::nullopt);
  EXPECT_FALSE(env_.home_dir());
  EXPECT_FALSE(env_.roaming_app_data_dir());
  EXPECT_FALSE(env_.local_app_data_dir());
  EXPECT_FALSE(env_.documents_dir());
  EXPECT_FALSE(env_.downloads_dir());
  // An absolute variable is enough by itself; the home is needed only to build a default.
  env_.set_variable("XDG_DATA_HOME", "/data/roaming");
  EXPECT_EQ(env_.roaming_app_data_dir(), fs::path("/data/roaming"));
  // An absolute entry in user-dirs.dirs needs no home.
  env_.set_variable("XDG_CONFIG_HOME", (fs::path("/srv") / "cfg").string());
  // The entries are judged one by one: the absolute documents path works without a home, while the
  // downloads entry cannot be resolved and has no default to fall back on.
  write_user_dirs(fs::path("/srv") / "cfg", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
  EXPECT_EQ(env_.documents_dir(), fs::path("/srv/docs"));
  EXPECT_FALSE(env_.downloads_dir());
}

TEST_F(Folders, UserDirsFileIsReadFromTheConfigHome) {
  write_user_dirs(home() / ".config",
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                  "XDG_DOCUMENTS_DIR=\"/mnt/shared/docs/\"\n");
  // The entry ends in a slash and the answer does not. The two differ as fs::path values, so the
  // slash has to be trimmed.
  EXPECT_EQ(env_.documents_dir(), fs::path("/mnt/shared/docs"));
  EXPECT_EQ(env_.downloads_dir(), home() / "Téléchargements");

  // Read again on every call: a changed config home changes the answer.
  env_.set_variable("XDG_CONFIG_HOME", (fs::path("/srv") / "other").string());
  // The new config folder has no user-dirs.dirs yet, so the default applies, although the old file
  // still exists below ~/.config.
  EXPECT_EQ(env_.documents_dir(), home() / "Documents");
  write_user_dirs(fs::path("/srv") / "other", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(env_.documents_dir(), home() / "Papers");
}

TEST_F(Folders, AnEntryNamingTheHomeOrTheRootTurnsTheFolderOff) {
  // Such an entry falls back to the usual folder below home, never the home itself.
  for (const char* value : {"$HOME", "$HOME/", "/", "//"}) {
    SCOPED_TRACE(value);
    // Both keys get the same value, so each of the two folders has to fall back to its own
    // default.
    write_user_dirs(home() / ".config", std::string("XDG_DOCUMENTS_DIR=\"") + value + "\"\nXDG_DOWNLOAD_DIR=\"" +
                                            value + "\"\n");
    EXPECT_EQ(env_.documents_dir(), home() / "Documents");
    EXPECT_EQ(env_.downloads_dir(), home() / "Downloads");
  }
  // The home written out as an absolute path with a trailing slash is caught as well, so the rule
  // is about the folder meant and not about the text "$HOME".
  write_user_dirs(home() / ".config", "XDG_DOCUMENTS_DIR=\"" + home().string() + "/\"\n");
  EXPECT_EQ(env_.documents_dir(), home() / "Documents");
}

TEST(ParseUserDirs, Lines) {
  const std::optional<fs::path> home = fs::path("/home/ann");
  struct Case {
    std::string text;
    std::optional<fs::path> expected;
  };
  // The parser returns the home itself for "$HOME"; the fallback to a default tested above is not
  // its job. Among several entries the last valid one wins: a then b gives b, but a followed by a
  // relative path stays a. The key has to match whole, so the _OLD name is passed over, and
  // "$HOMEWORK" does not count as "$HOME" with more text.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", fs::path("/home/ann/Documents")},
      {"  XDG_DOCUMENTS_DIR = \"$HOME/My Docs\"\n", fs::path("/home/ann/My Docs")},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", fs::path("/home/ann")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"", fs::path("/home/ann")},
      {"XDG_DOCUMENTS_DIR=\"/abs/path\"\r\n", fs::path("/abs/path")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/with \\\"quote\\\"\"", fs::path("/home/ann/with \"quote\"")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", fs::path("/home/ann/b")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"relative\"", fs::path("/home/ann/a")},
      {"# XDG_DOCUMENTS_DIR=\"$HOME/commented\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR_OLD=\"$HOME/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::parse_user_dirs_entry(c.text, "XDG_DOCUMENTS_DIR", home), c.expected) << c.text;
  }
}

TEST(SystemEnv, ReadsTheProcessEnvironmentUnderItsOwnVariables) {
  // The real Env itself: the process's variables, overridden per object only.
  const char* saved = std::getenv("PLOVARIX_ENV_TEST");
  ::setenv("PLOVARIX_ENV_TEST", "process", 1);
  os::SystemEnv plain;
  os::SystemEnv::Options options;
  // One entry replaces a process variable and the other hides HOME, both for this object alone.
  options.variables = {{"PLOVARIX_ENV_TEST", "object"}, {"HOME", std::nullopt}};
  os::SystemEnv configured(std::move(options));
  EXPECT_EQ(plain.variable("PLOVARIX_ENV_TEST"), "process");
  EXPECT_EQ(configured.variable("PLOVARIX_ENV_TEST"), "object");
  EXPECT_FALSE(configured.variable("HOME"));
  EXPECT_FALSE(configured.home_dir());
  // A later set_variable replaces the nullopt given at construction, so the home is known again.
  configured.set_variable("HOME", "/home/ann");
  EXPECT_EQ(configured.documents_dir(), fs::path("/home/ann/Documents"));
  EXPECT_EQ(std::getenv("PLOVARIX_ENV_TEST"), std::string("process"));
  if (saved) ::setenv("PLOVARIX_ENV_TEST", saved, 1); else ::unsetenv("PLOVARIX_ENV_TEST");
}

TEST(SystemEnv, FollowsALinkedUserDirsFile) {
  os_test::TempDir dir;
  fs::create_directories(dir.path() / "dotfiles");
  fs::create_directories(dir.path() / "config");
  os_test::write_text(dir.path() / "dotfiles" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  // Here the link has to be followed, since people often keep their configuration files elsewhere
  // and link to them.
  fs::create_symlink(dir.path() / "dotfiles" / "user-dirs.dirs", dir.path() / "config" / "user-dirs.dirs");
  os::SystemEnv::Options options;
  options.variables = {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", (dir.path() / "config").string()}};
  os::SystemEnv env(std::move(options));
  EXPECT_EQ(env.documents_dir(), fs::path("/home/ann/Papers"));
}

TEST(ExecutableFolder, FromProcSelfExe) {
  os::SystemEnv env;
  auto dir = env.executable_dir();
  ASSERT_TRUE(dir) << dir.error().text();
  auto path = env.executable_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), *dir);
  // This is the file name of the running test program, so the check depends on the name it is
  // built under.
  EXPECT_EQ(path->filename(), "test_os");
  os::SystemEnv::Options placed;
  // A path given in the options takes the place of the running program's, and the folder is simply
  // its parent.
  placed.executable = "/opt/elsewhere/plovarix-desktop";
  EXPECT_EQ(os::SystemEnv(std::move(placed)).executable_dir(), fs::path("/opt/elsewhere"));
}

}  // namespace

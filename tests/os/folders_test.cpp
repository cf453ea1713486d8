#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "os/folders.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const char* const kVariables[] = {"HOME",   "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                                  "TMPDIR", "PLOVARIX_PROGRAM_DATA_DIR"};

// Runs each test in a temporary home with the XDG variables cleared, and puts
// the environment back afterwards.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    ::setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : kVariables) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, it->second.c_str(), 1);
      }
    }
  }
  fs::path home() const { return dir_.path() / "home"; }
  void write_user_dirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    os_test::write_text(config / "user-dirs.dirs", text);
  }

  os_test::TempDir dir_;
  std::map<std::string, std::string> saved_;
};

TEST_F(Folders, DefaultsBelowHome) {
  EXPECT_EQ(os::home_dir(), home());
  EXPECT_EQ(os::roaming_app_data_dir(), home() / ".local/share");
  EXPECT_EQ(os::local_app_data_dir(), home() / ".local/state");
  EXPECT_EQ(os::config_home_dir(), home() / ".config");
  EXPECT_EQ(os::documents_dir(), home() / "Documents");
  EXPECT_EQ(os::downloads_dir(), home() / "Downloads");
  EXPECT_EQ(os::temp_dir(), fs::path("/tmp"));
  EXPECT_EQ(os::program_data_dir(), fs::path("/var/lib"));
}

TEST_F(Folders, XdgVariablesWinAndRelativeOnesAreIgnored) {
  ::setenv("XDG_DATA_HOME", "/data/roaming", 1);
  ::setenv("XDG_STATE_HOME", "/data/local", 1);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  ::setenv("TMPDIR", "/scratch", 1);
  ::setenv("PLOVARIX_PROGRAM_DATA_DIR", "/srv/program-data", 1);
  EXPECT_EQ(os::roaming_app_data_dir(), fs::path("/data/roaming"));
  EXPECT_EQ(os::local_app_data_dir(), fs::path("/data/local"));
  EXPECT_EQ(os::config_home_dir(), home() / ".config");
  EXPECT_EQ(os::temp_dir(), fs::path("/scratch"));
  EXPECT_EQ(os::program_data_dir(), fs::path("/srv/program-data"));

  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(os::temp_dir(), fs::path("/tmp"));
}

TEST_F(Folders, UnknownWithoutHome) {
  ::unsetenv("HOME");
  EXPECT_FALSE(os::home_dir());
  EXPECT_FALSE(os::roaming_app_data_dir());
  EXPECT_FALSE(os::local_app_data_dir());
  EXPECT_FALSE(os::documents_dir());
  EXPECT_FALSE(os::downloads_dir());
  ::setenv("XDG_DATA_HOME", "/data/roaming", 1);
  EXPECT_EQ(os::roaming_app_data_dir(), fs::path("/data/roaming"));
  // An absolute entry in user-dirs.dirs needs no home.
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "cfg").c_str(), 1);
  write_user_dirs(dir_.path() / "cfg", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
  EXPECT_EQ(os::documents_dir(), fs::path("/srv/docs"));
  EXPECT_FALSE(os::downloads_dir());
}

TEST_F(Folders, UserDirsFileIsReadFromTheConfigHome) {
  write_user_dirs(home() / ".config",
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
                  "XDG_DOCUMENTS_DIR=\"/mnt/shared/docs/\"\n");
  EXPECT_EQ(os::documents_dir(), fs::path("/mnt/shared/docs"));
  EXPECT_EQ(os::downloads_dir(), home() / "Téléchargements");

  // Read again on every call: a changed config home changes the answer.
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "other").c_str(), 1);
  EXPECT_EQ(os::documents_dir(), home() / "Documents");
  write_user_dirs(dir_.path() / "other", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(os::documents_dir(), home() / "Papers");
}

TEST_F(Folders, AnEntryNamingTheHomeOrTheRootTurnsTheFolderOff) {
  // Such an entry falls back to the usual folder below home, never the home itself.
  for (const char* value : {"$HOME", "$HOME/", "/", "//"}) {
    SCOPED_TRACE(value);
    write_user_dirs(home() / ".config", std::string("XDG_DOCUMENTS_DIR=\"") + value + "\"\nXDG_DOWNLOAD_DIR=\"" +
                                            value + "\"\n");
    EXPECT_EQ(os::documents_dir(), home() / "Documents");
    EXPECT_EQ(os::downloads_dir(), home() / "Downloads");
  }
  write_user_dirs(home() / ".config", "XDG_DOCUMENTS_DIR=\"" + home().string() + "/\"\n");
  EXPECT_EQ(os::documents_dir(), home() / "Documents");
}

TEST(ParseUserDirs, Lines) {
  const std::optional<fs::path> home = fs::path("/home/ann");
  struct Case {
    std::string text;
    std::optional<fs::path> expected;
  };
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

TEST(ExecutableFolder, FromProcSelfExe) {
  auto dir = os::executable_dir();
  ASSERT_TRUE(dir) << dir.error();
  auto path = os::executable_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), *dir);
  EXPECT_EQ(path->filename(), "test_os");
}

}  // namespace

/*
 * Pins down where the program may write. The gate resolves a path through links and dots, looks up
 * the known folders, and then accepts it only below Documents, Downloads, the temporary folder or
 * the stored output folder. Certain places stay refused even inside those roots: the executable
 * and install folders, the program's own data, folders that start programs, hidden home entries
 * and folders on PATH. Several tests therefore move such places into Documents, where a refusal
 * can come only from the rule under test.
 */
#include "native_runtime/core/data_folder/path_gate.h"

#include "native_runtime/core/data_folder/output_root.h"
#include "native_runtime/core/data_folder/test_home.h"

namespace {

using namespace native_runtime::core::data_folder;
using core_test::TestHome;
using core_test::write_text;
namespace fs = std::filesystem;

// Every refused place gives this same text, so a failing row does not tell which rule refused it.
constexpr const char* kOutside = "Path outside allowed directories";

class PathGateTest : public TestHome {
 protected:
  // Folds the result into one string, so a table can hold accepted and refused paths side by side.
  // It reads env_ at the time of the call, so variables changed in a test apply to the next line.
  std::string gate(const fs::path& path) {
    auto result = ensure_path_allowed(env_, path.native());
    return result ? "ok" : result.error();
  }
  // The gate as if the program ran from `exe_dir`.
  std::string gate_from(const fs::path& exe_dir, const fs::path& path) {
    // The environment is built anew for each call, after the test has set its variables. The table
    // that moves the XDG folders into Documents relies on those settings reaching it.
    auto placed = home_dir_.env_with_executable(exe_dir / "plovarix-desktop");
    auto result = ensure_path_allowed_resolved(*placed, path.native());
    return result ? "ok" : result.error();
  }
};

TEST_F(PathGateTest, AllowsEachRootAndRefusesTheRest) {
  struct Case {
    fs::path path;
    const char* expected;
  };
  // Shares its first letters with Documents. A comparison of bare text would accept it; the gate
  // has to compare whole path components.
  fs::create_directories(home_ / "Documents2");
  // Two rows differ only in their dots: "missing/../x" comes back to Documents and is accepted,
  // while "missing/../../outside/x" climbs to the home and ends in "outside". The data folder is
  // not a root, so other programs' files in it are refused too.
  const std::vector<Case> cases = {
      {documents() / "new-folder" / "deeper" / "file.txt", "ok"},
      {documents(), "ok"},
      {downloads() / "a.bin", "ok"},
      {data_home() / "other-program" / "x", kOutside},
      {data_home() / "x", kOutside},
      {product_data() / "models" / "m.onnx", kOutside},
      {data_home() / "com.plovarix.desktop" / "x", kOutside},
      {tmp_ / "work" / "x", "ok"},
      {home_ / "Documents2" / "file.txt", kOutside},
      {home_dir_.state_home() / "x", kOutside},
      {home_ / "file.txt", kOutside},
      {outside_ / "x", kOutside},
      {"/etc/passwd", kOutside},
      {documents() / "missing" / ".." / ".." / "outside" / "x", kOutside},
      {documents() / "missing" / ".." / "x", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(gate(c.path), c.expected) << c.path;
}

TEST_F(PathGateTest, JudgesLinksByWhereTheyPoint) {
  fs::create_directories(outside_ / "target");
  fs::create_symlink(outside_ / "target", downloads() / "escape");
  // The target does not exist, but a write through the link would create it there, so the link is
  // judged by that place and not by its own folder.
  fs::create_symlink(outside_ / "not-there", documents() / "dangling");
  fs::create_symlink(documents(), outside_ / "into-documents");
  EXPECT_EQ(gate(downloads() / "escape" / "x.txt"), kOutside);
  EXPECT_EQ(gate(downloads() / "escape" / "new" / "x.txt"), kOutside);
  EXPECT_EQ(gate(downloads() / "escape"), kOutside);
  EXPECT_EQ(gate(documents() / "dangling"), kOutside);
  // The reverse direction: the path is spelled outside the roots but ends in Documents, so it is
  // accepted.
  EXPECT_EQ(gate(outside_ / "into-documents" / "x.txt"), "ok");
}

TEST_F(PathGateTest, KnownFolderFailuresComeBeforeAnyComparison) {
  // The path lies in the temporary folder, which is allowed, yet each missing folder is still an
  // error. Documents is looked up first, then Downloads, then the data folder: with both entries
  // gone, the Documents text is the one returned. The gate says "Download" where
  // resolve_downloads_folder says "Downloads".
  env_.set_variable("HOME", std::nullopt);
  write_text(config_home() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents().string() + "\"\n");
  EXPECT_EQ(gate(tmp_ / "x"), "Cannot find Download folder");
  write_text(config_home() / "user-dirs.dirs", "");
  EXPECT_EQ(gate(tmp_ / "x"), "Cannot find Documents folder");
  write_text(config_home() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents().string() +
                                                   "\"\nXDG_DOWNLOAD_DIR=\"" + downloads().string() + "\"\n");
  env_.set_variable("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(gate(tmp_ / "x"), "Cannot find AppData folder");
  // A missing ancestor chain is reported before the folders are looked at.
  EXPECT_EQ(gate(""), "Invalid path: No existing ancestor");
}

TEST_F(PathGateTest, RefusesNulAndRelativePathsWithoutAnExistingStart) {
  // Length 4 keeps the NUL and the "b" in the appended text.
  EXPECT_EQ(gate(documents().string() + std::string("/a\0b", 4)), "Invalid path");
  // Being inside an allowed folder is not enough for a relative path whose first part does not
  // exist. Once "here" exists, it resolves to Documents/here and is accepted.
  fs::current_path(documents());
  EXPECT_EQ(ensure_path_allowed(env_, "no-such/file").error(), "Invalid path: No existing ancestor");
  fs::create_directories(documents() / "here");
  EXPECT_TRUE(ensure_path_allowed(env_, "here/new-file"));
}

TEST_F(PathGateTest, ExecutableFolderTakesNoWrites) {
  auto exe_dir = env_.executable_dir();
  ASSERT_TRUE(exe_dir);
  EXPECT_EQ(gate(*exe_dir / "new-output.txt"), kOutside);

  // Even where another root holds it.
  const fs::path placed_exe_dir = documents() / "app" / "bin";
  fs::create_directories(placed_exe_dir);
  EXPECT_EQ(gate_from(placed_exe_dir, placed_exe_dir / "x"), kOutside);
  EXPECT_EQ(gate_from(placed_exe_dir, placed_exe_dir / "new" / "x"), kOutside);
  // The refusal covers the executable's folder and what lies below it, but not its parent.
  EXPECT_EQ(gate_from(placed_exe_dir, documents() / "app" / "x"), "ok");
}

TEST_F(PathGateTest, InstallConfigBesideTheExecutableNamesAFolderThatTakesNoWrites) {
  // The install folder lies in Documents: a write there is refused exactly
  // when "install_config.json" names it.
  const fs::path exe_dir = outside_ / "app" / "bin";
  const fs::path install = documents() / "install";
  fs::create_directories(exe_dir);
  fs::create_directories(install);
  // Neither "out" nor the file exists, so the comparison has to work on the resolved path with its
  // missing tail.
  const fs::path target = install / "out" / "x.pdf";
  struct Case {
    std::string config;
    const char* expected;
  };
  // The second row reaches the same folder through "..", so the configured path is resolved before
  // it is compared. Values that are not text, and text that is not JSON, count as no install
  // folder and leave the target writable. "/" and the home both contain the target, so accepting
  // either one would turn its "ok" into a refusal.
  const std::vector<Case> cases = {
      {R"({"installPath":")" + install.string() + R"(","other":1})", kOutside},
      {R"({"installPath":")" + (install / ".." / "install").string() + R"("})", kOutside},
      {R"({"installPath":42})", "ok"},
      {R"({"installPath":null})", "ok"},
      {R"({"other":")" + install.string() + R"("})", "ok"},
      {"{not json", "ok"},
      {R"(["installPath"])", "ok"},
      // A root or the home folder is never taken as the install folder.
      {R"({"installPath":"/"})", "ok"},
      {R"({"installPath":")" + home_.string() + R"("})", "ok"},
      // Empty text would be a prefix of every path; relative text names no place.
      {R"({"installPath":""})", "ok"},
      {R"({"installPath":"install"})", "ok"},
  };
  for (const auto& c : cases) {
    // The file is rewritten for each row, so the gate has to read it on each call; a value kept
    // from an earlier row would break the next.
    write_text(exe_dir / "install_config.json", c.config);
    EXPECT_EQ(gate_from(exe_dir, target), c.expected) << c.config;
  }
  // An ignored entry must not open anything either: these paths stay refused because no allowed
  // root holds them, and read_install_folder returns nothing.
  write_text(exe_dir / "install_config.json", R"({"installPath":"/"})");
  EXPECT_EQ(gate_from(exe_dir, "/etc/x"), kOutside);
  EXPECT_EQ(gate_from(exe_dir, home_ / "x"), kOutside);
  EXPECT_FALSE(read_install_folder(env_, exe_dir));
  write_text(exe_dir / "install_config.json", R"({"installPath":""})");
  EXPECT_EQ(gate_from(exe_dir, "/etc/x"), kOutside);
  EXPECT_FALSE(read_install_folder(env_, exe_dir));

  // Only the executable's own folder is read, never a folder above it.
  fs::remove(exe_dir / "install_config.json");
  write_text(exe_dir.parent_path() / "install_config.json", R"({"installPath":")" + install.string() + R"("})");
  EXPECT_EQ(gate_from(exe_dir, target), "ok");
  EXPECT_FALSE(read_install_folder(env_, exe_dir));
}

TEST_F(PathGateTest, OutputRootIsAllowedWhileItExists) {
  const fs::path chosen = outside_ / "results";
  fs::create_directories(chosen);
  // Refused before the folder is chosen, which shows that the later "ok" comes from the setting
  // alone.
  EXPECT_EQ(gate(chosen / "x.png"), kOutside);
  ASSERT_TRUE(set_output_root(env_, "main", chosen.string()));
  EXPECT_EQ(gate(chosen / "new" / "x.png"), "ok");
  // The setting still names the folder, but a missing folder gives no root, so the path falls
  // outside again.
  fs::remove_all(chosen);
  EXPECT_EQ(gate(chosen / "x.png"), kOutside);
}

TEST_F(PathGateTest, HomeOrAboveIsNeverTheOutputRoot) {
  for (const fs::path& wide : {home_, home_.parent_path(), fs::path("/")})
    EXPECT_EQ(set_output_root(env_, "main", wide.string()).error(), "Invalid output folder") << wide;
  // A stored one is ignored when read.
  fs::create_directories(product_data());
  // Written by hand, because set_output_root would refuse it. If the reader did not check as well,
  // this text would open the whole home to writes.
  write_text(product_data() / "output-location.json", R"({"output_root":")" + home_.string() + R"("})");
  EXPECT_FALSE(get_output_root(env_));
  EXPECT_EQ(gate(home_ / "notes.txt"), kOutside);
  // A folder below the home is still a valid choice; the limit applies to the home itself and what
  // contains it.
  ASSERT_TRUE(set_output_root(env_, "main", outside_.string()));
  EXPECT_EQ(gate(outside_ / "notes.txt"), "ok");
}

TEST_F(PathGateTest, RefusesAutostartAndTheProgramsOwnSettingsFiles) {
  // With the config home as output root, login-start entries stay out of reach.
  ASSERT_TRUE(set_output_root(env_, "main", config_home().string()));
  EXPECT_EQ(gate(config_home() / "notes.txt"), "ok");
  EXPECT_EQ(gate(config_home() / "autostart" / "evil.desktop"), kOutside);
  EXPECT_EQ(gate(config_home() / "autostart"), kOutside);
  // The same path was refused just before, while the folder did not exist. Creating it must not
  // change the answer.
  fs::create_directories(config_home() / "autostart");
  EXPECT_EQ(gate(config_home() / "autostart" / "evil.desktop"), kOutside);
  // A link in Documents gives no way round, as the target decides.
  fs::create_symlink(config_home() / "autostart", documents() / "auto-link");
  EXPECT_EQ(gate(documents() / "auto-link" / "evil.desktop"), kOutside);
  for (const char* name : {"output-location.json", "global-shortcuts.json", "screen-picker-shortcut.json",
                           "ai-api-key.dpapi"}) {
    EXPECT_EQ(gate(product_data() / name), kOutside) << name;
    // Asked directly, because the gate could refuse these files merely for lying outside the
    // roots.
    EXPECT_TRUE(is_protected_write_target(env_, product_data() / name)) << name;
  }
  EXPECT_EQ(gate(product_data() / "custom-fonts" / "a.ttf"), kOutside);
  // Makes the state folder an allowed root, so the program's own folder in it is refused by its
  // own rule, while another program's folder beside it is accepted.
  ASSERT_TRUE(set_output_root(env_, "main", home_dir_.state_home().string()));
  const fs::path protect_folder = home_dir_.state_home() / "PlovArix/protect";
  EXPECT_EQ(gate(protect_folder / "master.key"), kOutside);
  EXPECT_EQ(gate(protect_folder), kOutside);
  EXPECT_EQ(gate(home_dir_.state_home() / "PlovArix/other.json"), kOutside);
  EXPECT_EQ(gate(home_dir_.state_home() / "other-program/notes.txt"), "ok");
  // Protection goes by place and not by file name: an unlisted name in the product folder is
  // protected, and a listed name in Documents is not.
  EXPECT_TRUE(is_protected_write_target(env_, product_data() / "other.json"));
  EXPECT_FALSE(is_protected_write_target(env_, documents() / "output-location.json"));
  auto exe_dir = env_.executable_dir();
  ASSERT_TRUE(exe_dir);
  EXPECT_EQ(gate(*exe_dir / "install_config.json"), kOutside);
}

TEST_F(PathGateTest, RefusesFoldersThatStartProgramsAndTheProgramsOwnRuntimes) {
  // The session's folders placed inside Documents, so that only the refusal
  // keeps them out.
  const fs::path data = documents() / "data";
  const fs::path config = documents() / "config";
  const fs::path product = data / "PlovArix";
  env_.set_variable("XDG_DATA_HOME", data.string());
  env_.set_variable("XDG_CONFIG_HOME", config.string());
  fs::create_directories(product / "ffmpeg");
  // The link's target has not been created, so the row that uses it also covers following a link
  // to a missing folder.
  fs::create_symlink(data / "dbus-1", documents() / "dbus-link");
  const fs::path exe_dir = documents() / "app";
  fs::create_directories(exe_dir);
  struct Case {
    fs::path path;
    const char* expected;
  };
  // The "-notes" rows guard against matching by prefix: "systemd-notes" is not "systemd", and
  // "app-notes.txt" is not in "app". "ffmpeg-notes.txt" is still refused, because the whole
  // product folder is closed and not just the runtimes in it.
  const std::vector<Case> cases = {
      {data / "systemd" / "user" / "pipewire.service", kOutside},
      {data / "systemd", kOutside},
      {data / "dbus-1" / "services" / "org.freedesktop.Notifications.service", kOutside},
      {data / "applications" / "x.desktop", kOutside},
      {documents() / "dbus-link" / "services" / "x.service", kOutside},
      {config / "systemd" / "user" / "default.target.wants" / "x.service", kOutside},
      {config / "autostart" / "x.desktop", kOutside},
      {product / "ffmpeg" / "ffmpeg", kOutside},
      {product / "libreoffice" / "kernel" / "program" / "soffice", kOutside},
      {exe_dir / "plovarix-desktop", kOutside},
      {exe_dir / "beside.txt", kOutside},
      {data / "systemd-notes" / "x.txt", "ok"},
      {data / "applications-notes.txt", "ok"},
      {config / "other-program" / "x.conf", "ok"},
      {product / "ffmpeg-notes.txt", kOutside},
      {data / "PlovArix-notes.txt", "ok"},
      {documents() / "app-notes.txt", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(gate_from(exe_dir, c.path), c.expected) << c.path;
  auto exe = env_.executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(gate(*exe), kOutside);
}

TEST_F(PathGateTest, RefusesHiddenHomeEntriesAndSearchPathFolders) {
  // Links in Documents lead into the home's hidden entries; the program's own
  // data folders below a hidden entry are refused as well.
  const fs::path bin = documents() / "bin";
  fs::create_directories(bin);
  // The relative entry stands first to show that it does not stop the later ones from counting.
  // Documents would allow "bin"; being on PATH closes it, together with the folders below it.
  env_.set_variable("PATH", "relative/bin:" + bin.string() + ":" + (home_ / ".local/bin").string());
  // Without these variables the XDG default for data applies, which is .local/share in the home
  // and so below a hidden entry.
  env_.set_variable("XDG_DATA_HOME", std::nullopt);
  env_.set_variable("XDG_STATE_HOME", std::nullopt);
  fs::create_directories(home_ / ".ssh");
  fs::create_symlink(home_ / ".ssh", documents() / "ssh-link");
  // .bashrc is not created here, so the link is judged by a file that a write would bring into
  // being.
  fs::create_symlink(home_ / ".bashrc", documents() / "rc-link");
  struct Case {
    fs::path path;
    const char* expected;
  };
  // Only hidden entries directly in the home are closed: ".hidden-notes.txt" inside Documents is
  // accepted.
  const std::vector<Case> cases = {
      {documents() / "ssh-link" / "authorized_keys", kOutside},
      {documents() / "rc-link", kOutside},
      {bin / "ls", kOutside},
      {bin / "deeper" / "x", kOutside},
      {home_ / ".local/share/PlovArix/models/m.onnx", kOutside},
      {home_ / ".local/share/com.plovarix.desktop/x", kOutside},
      {home_ / ".local/share/other/x", kOutside},
      {documents() / "bin-notes.txt", "ok"},
      {documents() / ".hidden-notes.txt", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(gate(c.path), c.expected) << c.path;
}

TEST_F(PathGateTest, ResolvedFormPointsWhereTheWriteLands) {
  fs::create_directories(downloads() / "real");
  fs::create_symlink(downloads() / "real" / "file.bin", documents() / "file-link");
  auto resolved = ensure_path_allowed_resolved(env_, (documents() / "file-link").native());
  ASSERT_TRUE(resolved) << resolved.error();
  // The result names the link's target, even though that file does not exist yet, so a caller who
  // opens it does not pass through the link again.
  EXPECT_EQ(*resolved, downloads() / "real" / "file.bin");
}

}  // namespace

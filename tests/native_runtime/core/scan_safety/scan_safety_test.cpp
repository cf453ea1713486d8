#include "native_runtime/core/scan_safety/scan_safety.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "native_runtime/core/scan_safety/install_sources.h"
#include "support/fake_env.h"
#include "native_runtime/core/scan_safety/scan_test_support.h"
#include "support/file_text.h"
#include "support/ntfs_mount.h"
#include "support/overlay_env.h"
#include "support/rerun.h"
#include "support/temp_home.h"

namespace native_runtime::core::scan_safety {
namespace {

namespace fs = std::filesystem;
using scan_safety_test::error_of;
using scan_safety_test::write_text;

// A fake machine whose root is ext4 and with a network share at /net.
void local_root_and_share(test_support::FakeEnv& env) {
  env.write("/proc/self/mountinfo",
            "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "30 22 0:40 / /net rw - nfs4 server:/export rw\n");
}

TEST(EnsureLocalRealPath, TheFormOfThePath) {
  struct Case {
    std::string_view path;
    PathStyle style;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"docs/a.txt", PathStyle::Posix, kAbsolutePathRequired},
      {"", PathStyle::Posix, kAbsolutePathRequired},
      {"/home/u/a.txt", PathStyle::Posix, std::nullopt},
      {"C:x", PathStyle::Windows, kAbsolutePathRequired},
      {"C:file.txt", PathStyle::Windows, kAbsolutePathRequired},
      {"\\Temp", PathStyle::Windows, kAbsolutePathRequired},
      {"docs\\a.txt", PathStyle::Windows, kAbsolutePathRequired},
      {"\\\\server\\share\\f.txt", PathStyle::Windows, kLocalDrivesOnly},
      {"\\\\?\\UNC\\server\\share\\f.txt", PathStyle::Windows, kLocalDrivesOnly},
      {"\\\\.\\PhysicalDrive0", PathStyle::Windows, kLocalDrivesOnly},
      {"\\\\?\\Volume{0b1c}\\x", PathStyle::Windows, kLocalDrivesOnly},
      {"C:\\", PathStyle::Windows, std::nullopt},
      {"\\\\?\\C:\\Users", PathStyle::Windows, std::nullopt},
      {"d:/data/x", PathStyle::Windows, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path_form_error(c.path, c.style), c.expected) << c.path;
}

TEST(EnsureLocalRealPath, RemoteAndUnmountedPathsAreRefused) {
  test_support::FakeEnv env;
  local_root_and_share(env);
  env.write("/net/share/f.txt", "x");
  env.write("/home/user/a.txt", "x");
  EXPECT_EQ(error_of(ensure_local_real_path(env, "/net/share/f.txt")), kLocalDrivesOnly);
  EXPECT_EQ(error_of(ensure_local_real_path(env, "/home/user/a.txt")), "passes");
  EXPECT_EQ(error_of(ensure_local_real_path(env, "relative")), kAbsolutePathRequired);
  // No table to read: nothing counts as local.
  test_support::FakeEnv bare;
  bare.write("/home/user/a.txt", "x");
  EXPECT_EQ(error_of(ensure_local_real_path(bare, "/home/user/a.txt")), kLocalDrivesOnly);
}

TEST(EnsureLocalRealPath, LinksAnywhereOnThePathAndMissingEntriesAreRefused) {
  test_support::TempHome home("scan-safety");
  auto& env = home.env();
  const fs::path docs = home.documents();
  write_text(docs / "real" / "a.txt", "a");
  fs::create_directory_symlink(docs / "real", docs / "linked");
  fs::create_symlink(docs / "real" / "a.txt", docs / "a-link.txt");
  EXPECT_EQ(error_of(ensure_local_real_path(env, (docs / "linked" / "a.txt").string())), kLinksNotAllowed);
  EXPECT_EQ(error_of(ensure_local_real_path(env, (docs / "linked").string() + "/")), kLinksNotAllowed);
  EXPECT_EQ(error_of(ensure_local_real_path(env, (docs / "a-link.txt").string())), kLinksNotAllowed);
  EXPECT_EQ(error_of(ensure_local_real_path(env, (docs / "missing.txt").string())), kLinksNotAllowed);
  EXPECT_EQ(error_of(ensure_local_real_path(env, (docs / "real" / "a.txt").string())), "passes");
  EXPECT_EQ(error_of(ensure_local_real_path(env, (docs / "real").string() + "//")), "passes");
  EXPECT_EQ(error_of(ensure_local_real_path(env, "/")), "passes");
  EXPECT_EQ(error_of(ensure_local_real_path(env, std::string("/tmp\0x", 6))), kLinksNotAllowed);
}

TEST(EnsureLocalRealPath, AFileOnTheFuseMountPasses) {
  test_support::TempHome home("scan-safety");
  test_support::NtfsMount ntfs(home.outside() / "ntfs");
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
  write_text(ntfs.point() / "f.txt", "on ntfs");
  EXPECT_EQ(error_of(ensure_local_real_path(home.env(), (ntfs.point() / "f.txt").string())), "passes");
}

TEST(EnsureLocalRealPath, AnNfsMountOfTheTableOverARealHome) {
  test_support::TempHome home("scan-safety");
  write_text(home.documents() / "a.txt", "a");
  test_support::OverlayEnv env(home.env());
  env.set_file("/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 0:40 / " +
                                           home.documents().string() + " rw - nfs4 server:/export rw\n");
  EXPECT_EQ(error_of(ensure_local_real_path(env, (home.documents() / "a.txt").string())), kLocalDrivesOnly);
}

TEST(ReadFileIdentity, OneLinkOnly) {
  test_support::TempHome home("scan-safety");
  auto& env = home.env();
  const fs::path docs = home.documents();
  write_text(docs / "one.txt", "1");
  write_text(docs / "two.txt", "2");
  fs::create_hard_link(docs / "two.txt", docs / "two-again.txt");
  fs::create_symlink(docs / "one.txt", docs / "one-link.txt");
  EXPECT_EQ(error_of(read_file_identity(env, (docs / "two.txt").string())), kHardLinkedFile);
  EXPECT_EQ(error_of(read_file_identity(env, docs.string())), kCannotInspectIdentity);
  EXPECT_EQ(error_of(read_file_identity(env, (docs / "missing").string())), kCannotInspectIdentity);
  auto direct = read_file_identity(env, (docs / "one.txt").string());
  auto through = read_file_identity(env, (docs / "one-link.txt").string());
  ASSERT_TRUE(direct && through);
  EXPECT_EQ(*direct, *through);
  struct stat st {};
  ASSERT_EQ(::stat((docs / "one.txt").c_str(), &st), 0);
  EXPECT_EQ(direct->volume, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(direct->index, static_cast<std::uint64_t>(st.st_ino));
}

TEST(ProtectedSystemPath, ComponentNamesAnywhere) {
  test_support::FakeEnv env;
  struct Case {
    std::string_view path;
    bool protected_path;
  };
  for (const auto& c : {Case{"D:\\Games\\WINDOWS\\save.dat", true}, Case{"D:\\Data\\windows-old\\n.txt", false},
                        Case{"D:\\Data\\windows.old\\notes.txt", true}, Case{"E:\\Backup\\$RECYCLE.BIN\\x", true},
                        Case{"\\\\?\\D:\\Program Files (x86)\\a", true}, Case{"D:\\System Volume Information", true},
                        Case{"D:\\Data\\notes.txt", false}, Case{"D:\\Data\\ProgramFiles\\x", false}}) {
    EXPECT_EQ(is_protected_system_path(env, c.path, PathStyle::Windows), c.protected_path) << c.path;
  }
}

TEST(ProtectedSystemPath, FolderVariables) {
  test_support::FakeEnv env;
  env.set_variable("OneDrive", "C:\\Users\\me\\OneDrive\\");
  env.set_variable("ProgramFiles", "C:/Program Files");
  env.set_variable("ProgramData", "\\");
  env.set_variable("APPDATA", "");
  env.set_variable("LOCALAPPDATA", "C:\\Users\\ME\\AppLocal\xff");  // not valid UTF-8: skipped
  env.set_variable("OneDriveCommercial", "F:\\");
  env.set_variable("SystemRoot", "C:\\Wïndöws");
  struct Case {
    std::string_view path;
    bool protected_path;
  };
  for (const auto& c : {Case{"C:\\Users\\me\\OneDrive\\a", true}, Case{"C:\\Users\\me\\OneDrive", true},
                        Case{"c:\\users\\ME\\onedrive\\deep\\b.txt", true},
                        Case{"C:\\Users\\me\\OneDriveBackup\\a.txt", false}, Case{"c:\\program filesx\\a", false},
                        Case{"\\\\?\\C:\\PROGRAM FILES\\tool", true}, Case{"C:\\Users\\ME\\AppLocal\\x", false},
                        Case{"F:\\anything\\at\\all", true}, Case{"C:\\WÏNDÖWS\\x", true},
                        Case{"D:\\plain\\file.txt", false}}) {
    EXPECT_EQ(is_protected_system_path(env, c.path, PathStyle::Windows), c.protected_path) << c.path;
  }
}

TEST(ProtectedSystemPath, TheLinuxFolders) {
  test_support::TempHome home("scan-safety");
  auto& env = home.env();
  const std::string h = home.home().string();
  struct Case {
    std::string path;
    bool protected_path;
  };
  for (const auto& c : {Case{"/usr/lib/x", true}, Case{"/opt2/y", false}, Case{"/etc/../usr/share", true},
                        Case{"/home/u/usr", false}, Case{"/boot", true}, Case{"/efi/EFI", true},
                        Case{"/var/lib/dpkg/status", true}, Case{"/var/cache/apt", true}, Case{"/var/log/syslog", true},
                        Case{"/lost+found", true},
                        Case{(home.config_home() / "app" / "settings.json").string(), true},
                        Case{(home.data_home() / "Trash" / "files" / "a").string(), true},
                        Case{(home.state_home() / "app" / "log").string(), true},
                        Case{"/media/u/disk/.Trash-1000/files/a", true}, Case{"/media/u/disk/.Trash/x", true},
                        Case{"/media/u/disk/.Trash-old/x", false},
                        Case{h + "/snap/firefox/common/x", true}, Case{h + "/snapshots/x", false},
                        Case{h + "/Documents/a.pdf", false},
                        // Folders that only share a name, or a word, with Windows's or the system's.
                        Case{h + "/Documents/Recovery/a.pdf", false}, Case{h + "/Games/Windows/save.dat", false},
                        Case{h + "/boot/grub.cfg", false}, Case{h + "/Program Files/x", false},
                        Case{"/var", false}, Case{"/var/www/site", false}, Case{"/var/tmp/build", false},
                        Case{"/opt", false}, Case{"/opt/tool/share", false}, Case{"/srv/windows/x", false},
                        Case{"/mnt/usb/EFI/BOOT", false}}) {
    EXPECT_EQ(is_protected_system_path(env, c.path), c.protected_path) << c.path;
  }
  // Without XDG_CONFIG_HOME the folder is ~/.config.
  home.set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_TRUE(is_protected_system_path(env, h + "/.config/x"));
  EXPECT_FALSE(is_protected_system_path(env, (home.config_home() / "x").string()));
}

TEST(ProtectedSystemPath, TheFolderFormAgreesWithThePathRule) {
  test_support::TempHome home("scan-safety");
  auto& env = home.env();
  const std::string h = home.home().string();
  const ProtectedPathRules rules(env);
  // Every folder along each path, with each name that could follow it there.
  const std::vector<std::string> paths = {
      "/usr/lib/x", "/var/lib/dpkg/status", "/var/www/site", "/var/tmp/build", "/lost+found", "/opt/tool/share",
      (home.config_home() / "app" / "settings.json").string(), (home.data_home() / "Trash" / "files" / "a").string(),
      (home.state_home() / "app" / "log").string(), "/media/u/disk/.Trash-1000/files/a",
      "/media/u/disk/.Trash-old/x", h + "/snap/firefox/common/x", h + "/snapshots/x", h + "/Documents/a.pdf",
      h + "/boot/grub.cfg"};
  const std::vector<std::string> names = {"usr", "var", "lib", "cache", "www", "snap", "Trash", ".Trash", "app",
                                          "x.txt", ".config", ".local", "boot"};
  std::size_t protected_count = 0;
  for (const auto& path : paths) {
    for (std::string folder = path; folder.size() > 1; folder = fs::path(folder).parent_path().string()) {
      EXPECT_EQ(rules.covers(folder), is_protected_system_path(env, folder)) << folder;
      const auto here = rules.folder(folder);
      std::vector<std::string> tried = names;
      for (const auto& part : fs::path(path)) tried.push_back(part.string());
      for (const auto& name : tried) {
        const std::string joined = folder + "/" + name;
        const bool expected = is_protected_system_path(env, joined);
        protected_count += expected ? 1 : 0;
        EXPECT_EQ(here.covers_entry(name), expected) << joined;
      }
    }
  }
  const auto root = rules.folder("/");
  for (const auto& name : names) EXPECT_EQ(root.covers_entry(name), is_protected_system_path(env, "/" + name)) << name;
  EXPECT_GT(protected_count, 20u);
}

TEST(SystemDriveRoot, WindowsTextAndPosix) {
  test_support::FakeEnv env;
  struct Case {
    std::string_view path;
    std::optional<std::string> system_drive;
    bool root;
  };
  const Case cases[] = {
      {"c:\\", "D:", true},        {"C:\\", std::nullopt, true}, {"D:\\", "d:", true},
      {"D:\\", std::nullopt, false}, {"D:", "D:", false},        {"D:\\Temp", "D:", false},
      {"\\\\?\\D:\\", "D:", true}, {"D:\\", "", false},          {"C:\\Windows", std::nullopt, false},
      {"D:\\", "D", true},         {"\\\\server\\share\\", "D:", false},
  };
  for (const auto& c : cases) {
    env.set_variable("SystemDrive", c.system_drive);
    EXPECT_EQ(is_system_drive_root(env, c.path, PathStyle::Windows), c.root) << c.path;
  }
  EXPECT_TRUE(is_system_drive_root(env, "/"));
  EXPECT_TRUE(is_system_drive_root(env, "//"));
  EXPECT_FALSE(is_system_drive_root(env, "/home"));
  EXPECT_FALSE(is_system_drive_root(env, "/.."));
}

TEST(SystemDriveRoot, AFuseMountPointIsNone) {
  test_support::TempHome home("scan-safety");
  test_support::NtfsMount ntfs(home.outside() / "ntfs");
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
  EXPECT_FALSE(is_system_drive_root(home.env(), ntfs.point().string()));
}

TEST(InstallLocations, TheFiltersTheOrderAndNoRepeats) {
  test_support::TempHome home("scan-safety");
  auto& env = home.env();
  const fs::path apps = home.outside() / "apps";
  fs::create_directories(apps / "Tool");
  fs::create_directories(apps / "other");
  write_text(apps / "file.txt", "x");
  fs::create_directory_symlink(apps / "other", apps / "linked");
  const std::vector<std::string> values = {
      "  \"" + (apps / "Tool").string() + "\"\t",
      "relative/app",
      (apps / "file.txt").string(),
      "/",
      (apps / "linked").string(),
      (apps / "Tool").string() + "/",
      (apps / "missing").string(),
  };
  const auto kept = collect_install_locations(env, [&] { return values; });
  EXPECT_EQ(kept, (std::vector<std::string>{(apps / "Tool").string()}));
  EXPECT_TRUE(collect_install_locations(env, [] { return std::vector<std::string>{}; }).empty());
}

TEST(InstallLocations, SortedComponentByComponent) {
  test_support::TempHome home("scan-safety");
  const fs::path apps = home.outside() / "apps";
  for (auto name : {"b", "a-b", "a", "a/z"}) fs::create_directories(apps / name);
  const auto kept = collect_install_locations(home.env(), [&] {
    return std::vector<std::string>{(apps / "b").string(), (apps / "a-b").string(), (apps / "a" / "z").string(),
                                    (apps / "a").string()};
  });
  const std::string base = apps.string();
  // "a" then its child before "a-b": components compare, not whole texts.
  EXPECT_EQ(kept, (std::vector<std::string>{base + "/a", base + "/a/z", base + "/a-b", base + "/b"}));
}

TEST(InstallLocations, TheSystemsSources) {
  test_support::FakeEnv env;
  env.set_variable("XDG_DATA_HOME", "/home/user/.local/share");
  env.set_variable("XDG_DATA_DIRS", "/usr/share");
  env.make_directory("/opt/google");
  env.make_directory("/opt/zoom");
  env.make_directory("/var/lib/flatpak/app/org.gimp.GIMP");
  env.make_directory("/home/user/.local/share/flatpak/app/org.x.Y");
  env.make_directory("/snap/core22");
  env.write("/usr/share/applications/tool.desktop",
            "[Desktop Action New]\nPath=/not/this\n[Desktop Entry]\nName=Tool\n Path = /srv/tool \n");
  env.write("/usr/share/applications/plain.desktop", "[Desktop Entry]\nExec=plain\n");
  env.write("/usr/share/applications/readme.txt", "[Desktop Entry]\nPath=/srv/no\n");
  env.write("/home/user/.local/share/applications/mine.desktop", "[Desktop Entry]\nPath=/home/user/apps/mine\n");
  EXPECT_EQ(read_install_location_candidates(env),
            (std::vector<std::string>{"/opt/google", "/opt/zoom", "/var/lib/flatpak/app/org.gimp.GIMP",
                                      "/home/user/.local/share/flatpak/app/org.x.Y", "/snap/core22",
                                      "/home/user/apps/mine", "/srv/tool"}));
}

TEST(InstallLocations, DesktopEntryPaths) {
  EXPECT_EQ(desktop_entry_path("[Desktop Entry]\nPath=/a b\n"), "/a b");
  EXPECT_EQ(desktop_entry_path("# c\n[Desktop Entry]\nPath=\n"), std::nullopt);
  EXPECT_EQ(desktop_entry_path("Path=/outside/a/group\n"), std::nullopt);
  EXPECT_EQ(desktop_entry_path("[Desktop Entry]\r\nPath=/x\r\n"), "/x");
  EXPECT_EQ(desktop_entry_path("[Desktop Entry]\nPathX=/x\nPath[de]=/y\n"), std::nullopt);
  EXPECT_EQ(desktop_entry_path(""), std::nullopt);
}

TEST(PathStartsWithIgnoringCase, ComponentsAfterFullLowerCasing) {
  struct Case {
    std::string_view base;
    std::string_view path;
    PathStyle style;
    bool below;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\Apps", "\\\\?\\c:\\APPS\\tool\\x.dll", PathStyle::Windows, true},
      {"\\\\?\\C:\\Apps", "C:\\Apps\\tool", PathStyle::Windows, false},
      {"\\\\?\\C:\\Apps", "\\\\?\\C:\\Apps", PathStyle::Windows, true},
      {"C:\\Apps", "C:\\Apps2\\x", PathStyle::Windows, false},
      {"/opt/Ärger", "/opt/ärger/x", PathStyle::Posix, true},
      {"/opt/a", "/opt/ab", PathStyle::Posix, false},
      {"/opt/a/b", "/opt/a", PathStyle::Posix, false},
      {"/opt/a/", "/opt/a", PathStyle::Posix, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_starts_with_ignoring_case(c.base, c.path, c.style), c.below) << c.base << " " << c.path;
}

TEST(ScanSafetyAsUser, TheSuitePassesWithoutRootsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "already unprivileged";
  const auto ran = test_support::run_tests_as_nobody("-ScanSafetyAsUser.*");
  EXPECT_TRUE(ran.passed) << ran.output;
}

}  // namespace
}  // namespace native_runtime::core::scan_safety

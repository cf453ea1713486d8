#include "native_runtime/core/scan_safety/scan_paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "native_runtime/core/scan_safety/scan_test_support.h"
#include "os/file_attributes.h"
#include "support/fake_env.h"
#include "support/file_text.h"
#include "support/ntfs_mount.h"
#include "support/seams/scan_safety.h"
#include "support/temp_home.h"

namespace native_runtime::core::scan_safety {
namespace {

namespace fs = std::filesystem;
using scan_safety_test::error_of;
using scan_safety_test::write_text;

// The attribute bits a walk would pass for the file at `path`.
std::uint32_t bits_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  os::FileInfo info;
  info.kind = S_ISDIR(st.st_mode) ? os::FileKind::Directory : S_ISLNK(st.st_mode) ? os::FileKind::Symlink
                                                                                  : os::FileKind::Regular;
  info.mode = st.st_mode & 07777;
  return os::attributes_of(info, path.filename().string()).bits;
}

class ResolveFailures {
 public:
  ResolveFailures(std::optional<int> canonical, std::optional<int> metadata) {
    set_resolve_failures_for_testing(canonical, metadata);
  }
  ~ResolveFailures() { set_resolve_failures_for_testing(std::nullopt, std::nullopt); }
};

TEST(ProtectedScanPath, RootsAndNamelessPaths) {
  test_support::FakeEnv env;
  env.set_variable("SystemDrive", "D:");
  struct Case {
    std::string_view path;
    PathStyle style;
    bool protected_path;
  };
  const Case cases[] = {
      {"D:\\", PathStyle::Windows, true},        {"E:\\", PathStyle::Windows, false},
      {"\\\\?\\C:\\", PathStyle::Windows, true}, {"E:", PathStyle::Windows, true},
      {"\\", PathStyle::Windows, true},          {"\\\\server\\share", PathStyle::Windows, true},
      {"E:\\..\\.", PathStyle::Windows, true},   {"E:\\Data", PathStyle::Windows, false},
      {"E:\\Windows\\x", PathStyle::Windows, true}, {"/", PathStyle::Posix, true},
      {"/..", PathStyle::Posix, true},           {"/usr", PathStyle::Posix, true},
      {"/home/user/Music", PathStyle::Posix, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_scan_path(env, c.path, c.style), c.protected_path) << c.path;
}

TEST(SkipScanDir, NamesProtectedFoldersAndTheCounter) {
  test_support::FakeEnv env;
  const std::string root = "/home/user/scan";
  std::uint64_t skipped = 0;
  struct Case {
    std::string folder;
    bool skip;
  };
  const Case cases[] = {
      {root + "/Node_Modules", true}, {root + "/SYSTEM32", true},   {root + "/node_modules2", false},
      {root + "/temp1", false},       {root + "/proj/.GIT", true},  {root + "/deep/er/Windows", false},
      {root + "/photos", false},      {root + "/a/__pycache__", true},
  };
  std::uint64_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(should_skip_scan_dir(env, c.folder, root, skipped), c.skip) << c.folder;
    if (c.skip) ++expected;
    EXPECT_EQ(skipped, expected) << c.folder;
  }
  // A protected folder deeper down is left out, but given as the root itself it is entered.
  EXPECT_TRUE(should_skip_scan_dir(env, "/usr/share/doc", "/", skipped));
  ++expected;
  EXPECT_FALSE(should_skip_scan_dir(env, "/usr/share/doc", "/usr/share/doc", skipped));
  EXPECT_FALSE(should_skip_scan_dir(env, "/usr/share/doc/", "/usr/share/doc", skipped));
  EXPECT_EQ(skipped, expected);
  // The name rule holds for the root too.
  EXPECT_TRUE(should_skip_scan_dir(env, "/home/user/Build", "/home/user/Build", skipped));
  skipped = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(should_skip_scan_dir(env, root + "/cache", root, skipped));
  EXPECT_EQ(skipped, std::numeric_limits<std::uint64_t>::max());
  // Windows text: the same rules.
  std::uint64_t counted = 0;
  EXPECT_TRUE(should_skip_scan_dir(env, "D:\\Work\\WinSxS", "D:\\Work", counted, PathStyle::Windows));
  EXPECT_FALSE(should_skip_scan_dir(env, "D:\\", "D:\\", counted, PathStyle::Windows));
  EXPECT_EQ(counted, 1u);
}

TEST(SkipScanFile, NamesExtensionsAndAttributes) {
  test_support::TempHome home("scan-paths");
  auto& env = home.env();
  const fs::path docs = home.documents();
  for (auto name : {"PAGEFILE.SYS", "x.DLL", "doc.pdf", ".hidden.pdf", "a.sys.bak", "gone.txt", "bootmgr", ".sys"})
    write_text(docs / name, "x");
  write_text(docs / "readonly.pdf", "x");
  fs::permissions(docs / "readonly.pdf", fs::perms(0444));
  fs::create_symlink(docs / "doc.pdf", docs / "link.pdf");
  const auto skip = [&](const char* name) { return should_skip_scan_file(env, (docs / name).string(), bits_of(docs / name)); };
  EXPECT_TRUE(skip("PAGEFILE.SYS"));
  EXPECT_TRUE(skip("x.DLL"));
  EXPECT_TRUE(skip("readonly.pdf"));
  EXPECT_TRUE(skip(".hidden.pdf"));
  EXPECT_TRUE(skip("bootmgr"));
  EXPECT_TRUE(skip("link.pdf"));
  fs::remove(docs / "gone.txt");
  EXPECT_TRUE(should_skip_scan_file(env, (docs / "gone.txt").string(), 0));
  EXPECT_FALSE(skip("a.sys.bak"));
  EXPECT_FALSE(skip("doc.pdf"));
  // The caller's bits count even where the file's own would not.
  EXPECT_TRUE(should_skip_scan_file(env, (docs / "doc.pdf").string(), os::kAttributeSystem));
  EXPECT_FALSE(should_skip_scan_file(env, (docs / "doc.pdf").string(), os::kAttributeDirectory));
  EXPECT_TRUE(is_protected_file_name("DumpStack.log.tmp"));
  EXPECT_FALSE(is_protected_file_name("memory.dmp.old"));
}

TEST(ValidateScanFolder, RootsFilesAndTexts) {
  test_support::TempHome home("scan-paths");
  auto& env = home.env();
  write_text(home.documents() / "file.txt", "x");
  fs::create_directories(home.documents() / "Scan Me");
  EXPECT_EQ(error_of(validate_scan_folder(env, "/", false)), kSystemDriveRootBlocked);
  EXPECT_EQ(validate_scan_folder(env, "/", true), "/");
  EXPECT_EQ(error_of(validate_scan_folder(env, "/usr", true)), kSystemDriveRootBlocked);
  EXPECT_EQ(error_of(validate_scan_folder(env, (home.documents() / "file.txt").string(), false)), kScanTargetNotFolder);
  EXPECT_EQ(error_of(validate_scan_folder(env, std::string("/tmp\0/x", 7), false)), kInvalidScanFolder);
  EXPECT_EQ(error_of(validate_scan_folder(env, (home.documents() / "missing").string(), false)), kLinksNotAllowed);
  EXPECT_EQ(error_of(validate_scan_folder(env, "relative", false)), kAbsolutePathRequired);
  EXPECT_EQ(validate_scan_folder(env, (home.documents() / "Scan Me").string() + "/", false),
            (home.documents() / "Scan Me").string());
  EXPECT_EQ(error_of(validate_scan_folder(env, home.config_home().string(), true)), kSystemDriveRootBlocked);
  EXPECT_EQ(error_of(validate_scan_folder(env, "/var/lib", false)), kSystemDriveRootBlocked);
  // A user's folders named like Windows's, and the system's own trees of
  // shared data, are scanned.
  for (const char* name : {"Windows", "boot", "Recovery", "Program Files", "EFI"}) {
    fs::create_directories(home.documents() / "Backup" / name);
    const std::string folder = (home.documents() / "Backup" / name).string();
    EXPECT_EQ(validate_scan_folder(env, folder, false), folder);
  }
  for (const char* shared : {"/var/tmp", "/srv", "/opt"}) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(shared, error))) continue;
    EXPECT_EQ(validate_scan_folder(env, shared, false), std::string(shared));
  }
  {
    ResolveFailures failing(EACCES, std::nullopt);
    EXPECT_EQ(error_of(validate_scan_folder(env, home.documents().string(), false)),
              std::string(kScanFolderAccess) + "Permission denied (os error 13)");
  }
}

TEST(ValidateDuplicateScanRoot, TheMountPointOfItsOwnFileSystem) {
  test_support::TempHome home("scan-paths");
  auto& env = home.env();
  EXPECT_EQ(validate_duplicate_scan_root(env, "/"), "/");
  EXPECT_EQ(error_of(validate_duplicate_scan_root(env, home.documents().string())), kScanTargetNotDriveRoot);
  EXPECT_EQ(error_of(validate_duplicate_scan_root(env, std::string("/\0", 2))), kInvalidScanFolder);
  {
    ResolveFailures failing(ENOENT, std::nullopt);
    EXPECT_EQ(error_of(validate_duplicate_scan_root(env, "/")),
              std::string(kScanDriveAccess) + "No such file or directory (os error 2)");
  }
  test_support::NtfsMount ntfs(home.outside() / "ntfs");
  if (!ntfs.ok()) GTEST_SKIP() << ntfs.why_not();
  fs::create_directories(ntfs.point() / "folder");
  EXPECT_EQ(validate_duplicate_scan_root(env, ntfs.point().string()), ntfs.point().string());
  EXPECT_EQ(error_of(validate_duplicate_scan_root(env, (ntfs.point() / "folder").string())), kScanTargetNotDriveRoot);
}

TEST(ValidateRecycleTarget, TheRefusalsInOrder) {
  test_support::TempHome home("scan-paths");
  auto& env = home.env();
  const fs::path scope = home.documents() / "scope";
  write_text(scope / "keep.txt", "12345");
  write_text(scope / "hiberfil.sys", "x");
  write_text(scope / "locked.txt", "x");
  fs::permissions(scope / "locked.txt", fs::perms(0444));
  fs::create_symlink(scope / "keep.txt", scope / "link.txt");
  fs::create_directories(scope / "folder");
  write_text(home.documents() / "outside.txt", "x");
  ASSERT_EQ(::mkfifo((scope / "pipe").c_str(), 0600), 0);
  const std::string s = scope.string();
  EXPECT_EQ(error_of(validate_recycle_target(env, s + "/folder", s)), kNotRegularFile);
  EXPECT_EQ(error_of(validate_recycle_target(env, s + "/pipe", s)), kNotRegularFile);
  EXPECT_EQ(error_of(validate_recycle_target(env, (home.documents() / "outside.txt").string(), s)),
            kOutsideScanScope);
  EXPECT_EQ(error_of(validate_recycle_target(env, s + "/hiberfil.sys", s)), kProtectedFilePath);
  EXPECT_EQ(error_of(validate_recycle_target(env, s + "/locked.txt", s)), kProtectedFilePath);
  EXPECT_EQ(error_of(validate_recycle_target(env, s + "/link.txt", s)), kLinksNotAllowed);
  EXPECT_EQ(error_of(validate_recycle_target(env, std::string("/a\0b", 4), s)), kInvalidFilePath);
  EXPECT_EQ(error_of(validate_recycle_target(env, (home.config_home() / "user-dirs.dirs").string(), std::nullopt)),
            kProtectedFilePath);
  auto kept = validate_recycle_target(env, s + "/keep.txt", s);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->path, s + "/keep.txt");
  EXPECT_EQ(kept->size, 5u);
  struct stat st {};
  ASSERT_EQ(::stat((scope / "keep.txt").c_str(), &st), 0);
  EXPECT_EQ(kept->stamp.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(kept->stamp.changed_ns, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
  // Without a scope the scope step is passed over.
  EXPECT_TRUE(validate_recycle_target(env, (home.documents() / "outside.txt").string(), std::nullopt));
  {
    ResolveFailures failing(EIO, std::nullopt);
    EXPECT_EQ(error_of(validate_recycle_target(env, s + "/keep.txt", s)),
              std::string(kFileAccess) + "Input/output error (os error 5)");
  }
  {
    ResolveFailures failing(std::nullopt, ENOENT);
    EXPECT_EQ(error_of(validate_recycle_target(env, s + "/keep.txt", s)),
              std::string(kFileMetadataAccess) + "No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace native_runtime::core::scan_safety

namespace native_runtime::core::scan_safety {
namespace {

// The sentences the front end shows, letter for letter.
TEST(ScanSafetyMessages, TheExactTexts) {
  const std::pair<std::string_view, std::string_view> texts[] = {
      {kAbsolutePathRequired, "An absolute local path is required"},
      {kLocalDrivesOnly, "Only local drive paths are supported"},
      {kLinksNotAllowed, "Links and reparse points are not allowed"},
      {kCannotInspectIdentity, "Cannot inspect file identity"},
      {kHardLinkedFile, "Protected hard-linked file"},
      {kInvalidScanFolder, "Invalid scan folder"},
      {kScanFolderAccess, "Cannot access scan folder: "},
      {kScanTargetNotFolder, "Scan target must be a folder"},
      {kSystemDriveRootBlocked,
       "System drive root is blocked. Please choose a user folder such as Downloads, Desktop, Videos, or a project "
       "export folder."},
      {kScanDriveAccess, "Cannot access scan drive: "},
      {kScanTargetNotDriveRoot, "Scan target must be a drive root"},
      {kInvalidFilePath, "Invalid file path"},
      {kFileAccess, "Cannot access file: "},
      {kOutsideScanScope, "File is outside the current scan scope"},
      {kFileMetadataAccess, "Cannot access file metadata: "},
      {kNotRegularFile, "Target is not a regular file"},
      {kProtectedFilePath, "Protected file path is not allowed"},
  };
  for (const auto& [constant, text] : texts) EXPECT_EQ(constant, text);
}

}  // namespace
}  // namespace native_runtime::core::scan_safety

// The kept extension registration of a first office start: the same cache
// name as the Word driver's, kept from one profile and copied into the next,
// and never taken from a folder that is not this user's alone.
#include "native_runtime/office/libreoffice/extension_cache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "native_runtime/office/libreoffice/embedded_scripts.h"
#include "os/process.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace office = native_runtime::office;
using test_support::read_text;
using test_support::write_text;

// Builds a fake office installation in a temporary home and checks how a LibreOffice extension
// registration is kept from one profile and copied into a later one. SetUp lays out the program
// folder and a launcher link, profile_with_registration makes a source profile, and cache() works
// out where the kept copy should lie. Remembering has to come before restoring, since a restore
// with nothing kept returns false.
class ExtensionCache : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.tmp());
    const fs::path program = home.root() / "lo" / "program";
    fs::create_directories(program);
    write_text(program / "soffice", "#!/bin/sh\n");
    write_text(program / "soffice.bin", "binary");
    write_text(program / "version.ini", "[Version]\n");
    fs::create_directories(home.root() / "bin");
    fs::create_symlink(program / "soffice", launcher);
  }
  // Returns the profile's root, not its user folder, because the calls under test take the root.
  // The settings file is there to prove it is not carried along, and uno_packages/cache stays
  // empty to prove that an empty folder is.
  fs::path profile_with_registration(const std::string& name) {
    const fs::path user = home.root() / name / "user";
    fs::create_directories(user / "extensions" / "bundled" / "registry");
    fs::create_directories(user / "uno_packages" / "cache");
    write_text(user / "extensions" / "bundled" / "lastsynchronized", "1");
    write_text(user / "extensions" / "bundled" / "registry" / "backenddb.xml", "<db/>");
    write_text(user / "registrymodifications.xcu", "settings stay behind");
    return home.root() / name;
  }
  // Spells out the per-user folder name instead of asking for it, so a changed name fails here.
  // User id 1000 gives plovarix-word-extensions-v1-1000, with the key as the folder below it.
  fs::path cache() {
    return home.tmp() / ("plovarix-word-extensions-v1-" + std::to_string(::getuid())) /
           office::office_extension_cache_key(home.env(), launcher);
  }

  // Must stay declared before launcher, whose initialiser already calls home.root().
  test_support::TempHome home{"extension-cache"};
  fs::path launcher = home.root() / "bin" / "soffice";
};

TEST_F(ExtensionCache, TheNameIsTheWordDriversOwn) {
  const fs::path folder = home.root() / "scripts";
  fs::create_directories(folder);
  ASSERT_TRUE(office::write_embedded_script(home.env(), folder, "word-to-pdf.py"));
  // With -c, sys.argv[0] is "-c", so the script is argv[1] and the launcher argv[2]. Loading by
  // path is needed because a file name with hyphens cannot be named in an import statement.
  const std::string code =
      "import importlib.util, sys\n"
      "spec = importlib.util.spec_from_file_location('driver', sys.argv[1])\n"
      "driver = importlib.util.module_from_spec(spec)\n"
      "spec.loader.exec_module(driver)\n"
      "print(driver.cache_key(sys.argv[2]))\n";
  auto ran = os::run_with_deadline(
      {.program = "/usr/bin/python3", .args = {"-c", code, (folder / "word-to-pdf.py").string(), launcher.string()}},
      std::chrono::seconds(60));
  ASSERT_TRUE(ran && ran->status && ran->status->success()) << (ran ? ran->stderr_bytes : ran.error());
  const std::string key = office::office_extension_cache_key(home.env(), launcher);
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(ran->stdout_bytes, key + "\n");
}

TEST_F(ExtensionCache, KeptOnceAndCopiedIntoTheNextProfile) {
  const fs::path first = profile_with_registration("first");
  EXPECT_FALSE(office::restore_office_extensions(home.env(), launcher, first));
  office::remember_office_extensions(home.env(), launcher, first);
  ASSERT_TRUE(fs::is_directory(cache()));
  EXPECT_EQ(fs::status(cache().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(cache() / "registrymodifications.xcu"));

  // A later profile's registration does not replace the kept one.
  const fs::path other = profile_with_registration("other");
  // The different marker tells the two registrations apart: reading "1" below means the first one
  // stayed.
  write_text(other / "user" / "extensions" / "bundled" / "lastsynchronized", "2");
  office::remember_office_extensions(home.env(), launcher, other);
  EXPECT_EQ(read_text(cache() / "extensions" / "bundled" / "lastsynchronized"), "1");

  const fs::path next = home.root() / "next";
  ASSERT_TRUE(office::restore_office_extensions(home.env(), launcher, next));
  EXPECT_EQ(read_text(next / "user" / "extensions" / "bundled" / "registry" / "backenddb.xml"), "<db/>");
  EXPECT_TRUE(fs::is_directory(next / "user" / "uno_packages" / "cache"));
  EXPECT_FALSE(fs::exists(next / "user" / "registrymodifications.xcu"));
}

TEST_F(ExtensionCache, AFolderOthersCouldWriteOrALinkInsideIsNotUsed) {
  office::remember_office_extensions(home.env(), launcher, profile_with_registration("first"));
  ASSERT_TRUE(fs::is_directory(cache()));
  fs::permissions(cache(), fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(office::restore_office_extensions(home.env(), launcher, home.root() / "a"));
  EXPECT_FALSE(fs::exists(home.root() / "a" / "user" / "extensions"));

  // Group write is taken away again first, so that the link alone accounts for the second refusal.
  fs::permissions(cache(), fs::perms::group_write, fs::perm_options::remove);
  fs::create_symlink(home.root() / "elsewhere", cache() / "extensions" / "bundled" / "link");
  EXPECT_FALSE(office::restore_office_extensions(home.env(), launcher, home.root() / "b"));
  EXPECT_FALSE(fs::exists(home.root() / "b" / "user" / "extensions"));
}

}  // namespace

/*
 * Checks how the standard folders are found and how a path is resolved, using real files in a
 * temporary home. The folder lookups take env_, so a test changes their answer by unsetting a
 * variable or rewriting user-dirs.dirs, while canonicalize and resolve_path take a path and work
 * on the disk as it is. resolve_path returns two values that are compared separately: the nearest
 * existing folder with links followed, and the full target with the missing tail added.
 */
#include "native_runtime/core/data_folder/data_folder.h"

#include "native_runtime/core/data_folder/path_resolution.h"
#include "native_runtime/core/data_folder/test_home.h"

namespace {

using namespace native_runtime::core::data_folder;
using core_test::TestHome;
namespace fs = std::filesystem;

class DataFolderTest : public TestHome {};

TEST_F(DataFolderTest, ProductDataFolderIsUnderRoamingDataAndNotCreated) {
  auto dir = product_data_dir(env_);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, data_home() / "PlovArix");
  EXPECT_FALSE(fs::exists(*dir));

  env_.set_variable("XDG_DATA_HOME", std::nullopt);
  env_.set_variable("HOME", std::nullopt);
  EXPECT_EQ(product_data_dir(env_).error(), "Cannot find AppData folder");
}

TEST_F(DataFolderTest, KnownFoldersAreReportedAsConfiguredNotCanonical) {
  // The link makes the configured text and the canonical folder differ, so a lookup that followed
  // links would return documents() and fail here.
  fs::create_symlink(documents(), home_ / "docs-link");
  core_test::write_text(config_home() / "user-dirs.dirs",
                        "XDG_DOCUMENTS_DIR=\"$HOME/docs-link\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  EXPECT_EQ(resolve_documents_folder(env_).value(), (home_ / "docs-link").string());
  EXPECT_EQ(resolve_downloads_folder(env_).value(), downloads().string());

  // The entries and HOME go together, so neither a configured path nor the home folder is left to
  // derive one from.
  env_.set_variable("HOME", std::nullopt);
  core_test::write_text(config_home() / "user-dirs.dirs", "");
  EXPECT_EQ(resolve_documents_folder(env_).error(), "Cannot find Documents folder");
  EXPECT_EQ(resolve_downloads_folder(env_).error(), "Cannot find Downloads folder");
}

TEST_F(DataFolderTest, CanonicalizeResolvesLinksAndDots) {
  fs::create_directories(documents() / "a");
  fs::create_symlink(documents() / "a", home_ / "link");
  // The link leads to Documents/a, so ".." gives Documents and "a" leads back. Cancelling
  // "link/.." as plain text would look for "a" in the home, which does not exist.
  EXPECT_EQ(canonicalize(home_ / "link" / ".." / "a" / ".").value(), documents() / "a");
  EXPECT_EQ(canonicalize(home_ / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(display_path_string(fs::path("/a/b")), "/a/b");
}

struct ResolveCase {
  std::string path;      // relative to the home; "/..." is taken as written
  std::string existing;  // expected, relative to the home
  std::string full;
};

TEST_F(DataFolderTest, ResolvePathAppliesTheMissingTailLikeMkdirWould) {
  fs::create_directories(documents() / "sub");
  fs::create_directories(outside_ / "real");
  fs::create_symlink(outside_ / "real", documents() / "out-link");
  fs::create_symlink(outside_ / "not-yet", documents() / "dangling");
  // A relative target counts from the link's own folder, so "sub" means Documents/sub.
  fs::create_symlink("sub", documents() / "relative-link");
  const std::string out = "outside";
  // In "Documents/missing/../../outside/x" the first ".." cancels the missing part, the second
  // climbs to the home, and "outside" exists again, so only "x" is left as tail. "out-link/.." is
  // the parent of the link's target, not Documents.
  const std::vector<ResolveCase> cases = {
      {"Documents/new/file.txt", "Documents", "Documents/new/file.txt"},
      {"Documents/sub/./x", "Documents/sub", "Documents/sub/x"},
      {"Documents/missing/../sub/x", "Documents/sub", "Documents/sub/x"},
      {"Documents/missing/../../outside/x", "outside", "outside/x"},
      {"Documents/out-link/x", out + "/real", out + "/real/x"},
      {"Documents/out-link/../x", out, out + "/x"},
      {"Documents/dangling", out, out + "/not-yet"},
      {"Documents/relative-link/y", "Documents/sub", "Documents/sub/y"},
      {"Documents//sub///", "Documents/sub", "Documents/sub"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_path((home_ / c.path).string());
    ASSERT_TRUE(resolved) << c.path << ": " << resolved.error();
    EXPECT_EQ(resolved->existing, (home_ / c.existing).lexically_normal()) << c.path;
    EXPECT_EQ(resolved->full, (home_ / c.full).lexically_normal()) << c.path;
  }
}

TEST_F(DataFolderTest, ResolvePathRefusesNulAndPathsWithNothingExisting) {
  // The explicit length 8 keeps the NUL and the "b" after it; a plain literal would end at
  // "/tmp/a".
  EXPECT_EQ(resolve_path(std::string("/tmp/a\0b", 8)).error(), "Invalid path");
  EXPECT_EQ(resolve_path("").error(), "Invalid path: No existing ancestor");
  // Relative paths start from the working folder, yet that folder does not count as an existing
  // ancestor: some part of the text itself must exist.
  fs::current_path(home_);
  EXPECT_EQ(resolve_path("no-such-folder/file").error(), "Invalid path: No existing ancestor");
  EXPECT_EQ(resolve_path("Documents/new").value().existing, documents());
  EXPECT_EQ(resolve_path("/").value().full, fs::path("/"));
}

TEST_F(DataFolderTest, ResolvePathSurvivesLinkLoops) {
  fs::create_symlink(documents() / "loop-b", documents() / "loop-a");
  fs::create_symlink(documents() / "loop-a", documents() / "loop-b");
  // Neither link has an end to reach. A result is still required, and its existing part must stay
  // in Documents.
  auto resolved = resolve_path((documents() / "loop-a" / "x").string());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE(payload::path_starts_with(resolved->existing.native(), documents().native(), payload::PathStyle::Posix));
}

}  // namespace

/*
 * Checks which files the asset protocol may serve, using the configured scope and a real folder
 * tree in a temporary directory. Files below the custom fonts folder are admitted at any depth.
 * Paths are judged by where they really lead, so dot-dot steps and symbolic links cannot carry a
 * request outside.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/context/asset_scope.h"
#include "app/context/config.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    data_ = root_ / "data";
    fonts_ = data_ / "PlovArix" / "custom-fonts";
    fs::create_directories(fonts_ / "deep" / "er");
    // Shares its first letters with the fonts folder, so a plain comparison of path beginnings
    // would wrongly admit the file in it.
    fs::create_directories(data_ / "PlovArix" / "custom-fonts-old");
    fs::create_directories(root_ / "elsewhere");
    touch(fonts_ / "cn-medium.ttf");
    touch(fonts_ / "deep" / "er" / "en-bold.otf");
    touch(data_ / "PlovArix" / "settings.json");
    touch(data_ / "PlovArix" / "custom-fonts-old" / "a.ttf");
    touch(root_ / "elsewhere" / "secret.txt");
  }
  // Does not create folders, so the parent must exist before the call.
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  bool allows(const fs::path& p, const fs::path& data) const {
    return app::context::asset_scope_allows(scope_, data, p);
  }
  bool allows(const fs::path& p) const { return allows(p, data_); }

  std::vector<std::string> scope_ = app::context::make_app_config().security.asset_protocol_scope;
  test_support::TempDir dir_{"scope"};
  fs::path root_, data_, fonts_;
};

// A file need not exist to be admitted, but the folder itself is refused. Relative paths are
// refused, and so is everything when the data folder is unknown and given as an empty path.
TEST_F(AssetScope, AdmitsFilesBelowTheCustomFontsFolderOnly) {
  EXPECT_TRUE(allows(fonts_ / "cn-medium.ttf"));
  EXPECT_TRUE(allows(fonts_ / "deep" / "er" / "en-bold.otf"));
  EXPECT_TRUE(allows(fonts_ / "not-there-yet.ttf"));
  EXPECT_FALSE(allows(fonts_));
  EXPECT_FALSE(allows(data_ / "PlovArix" / "settings.json"));
  EXPECT_FALSE(allows(data_ / "PlovArix" / "custom-fonts-old" / "a.ttf"));
  EXPECT_FALSE(allows(root_ / "elsewhere" / "secret.txt"));
  EXPECT_FALSE(allows("relative/custom-fonts/a.ttf"));
  EXPECT_FALSE(allows(fonts_ / "a.ttf", fs::path()));
}

TEST_F(AssetScope, DotDotAndSymlinksAreResolvedBeforeMatching) {
  EXPECT_FALSE(allows(fonts_ / ".." / "settings.json"));
  // The four steps up go from "deep" to the fonts folder, then to "PlovArix", to "data" and to the
  // root, from where "elsewhere" is reachable.
  EXPECT_FALSE(allows(fonts_ / "deep" / ".." / ".." / ".." / ".." / "elsewhere" / "secret.txt"));
  EXPECT_TRUE(allows(fonts_ / "deep" / ".." / "cn-medium.ttf"));

  // Both links lie inside the fonts folder, one to a folder and one to a file, while their targets
  // lie outside. A check of the written path alone would admit them.
  fs::create_directory_symlink(root_ / "elsewhere", fonts_ / "link-out");
  fs::create_symlink(root_ / "elsewhere" / "secret.txt", fonts_ / "secret.ttf");
  EXPECT_FALSE(allows(fonts_ / "link-out" / "secret.txt"));
  EXPECT_FALSE(allows(fonts_ / "secret.ttf"));

  // A data folder reached through a link still admits its own fonts.
  fs::create_directory_symlink(data_, root_ / "data-link");
  // The data folder is given through the link while the file is given by its real path, and the
  // next line does the reverse. Both match only if the two sides are resolved before being
  // compared.
  EXPECT_TRUE(allows(fonts_ / "cn-medium.ttf", root_ / "data-link"));
  EXPECT_TRUE(allows(root_ / "data-link" / "PlovArix" / "custom-fonts" / "cn-medium.ttf"));
}

}  // namespace

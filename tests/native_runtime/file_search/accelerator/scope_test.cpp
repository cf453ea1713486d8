/*
 * Builds server scopes from a mount point, encoded roots and an optional policy, then asks which
 * paths lie inside them. Roots go in as encoded text and come back as plain paths, while policy
 * paths go in as bytes. Refusals are compared by exact error code, so a bad policy stays distinct
 * from a bad root.
 */
#include "native_runtime/file_search/accelerator/scope.h"

#include <gtest/gtest.h>

#include "native_runtime/file_search/accelerator/messages.h"
#include "os/path_codec.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
using acc::encode_path_text;

std::vector<std::uint8_t> bytes_of(std::string_view path) { return os::encode_path_bytes(path); }

TEST(AcceleratorScope, RootsLieAtOrBelowTheMountPoint) {
  // Trailing slashes go, but order and duplicates stay: three inputs give three roots, the last
  // two equal.
  auto scope = acc::build_server_scope(
      "/mnt/win", {encode_path_text("/mnt/win/Data//"), encode_path_text("/mnt/win"), encode_path_text("/mnt/win/")},
      std::nullopt);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->roots, (std::vector<std::string>{"/mnt/win/Data", "/mnt/win", "/mnt/win"}));
  auto root = acc::build_server_scope("/", {encode_path_text("/"), encode_path_text("/x/")}, std::nullopt);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->roots, (std::vector<std::string>{"/", "/x"}));

  struct Case {
    std::string name;
    std::vector<std::string> roots;
  };
  // The 33 copies are of a root accepted above, so only their number gets them refused.
  // /mnt/winx/a shares the mount point's characters but not its last component.
  const Case refused[] = {
      {"none", {}},
      {"33", std::vector<std::string>(33, encode_path_text("/mnt/win"))},
      {"another volume", {encode_path_text("/mnt/winx/a")}},
      {"above the volume", {encode_path_text("/mnt")}},
      {"relative", {encode_path_text("mnt/win/a")}},
      {"dot dot", {encode_path_text("/mnt/win/a/../b")}},
      {"dot", {encode_path_text("/mnt/win/./b")}},
      {"control unit", {encode_path_text("/mnt/win/a\tb")}},
      {"not path text", {"Lw"}},
      {"too long", {encode_path_text("/mnt/win/" + std::string(32760, 'a'))}},
  };
  for (const auto& c : refused) {
    auto built = acc::build_server_scope("/mnt/win", c.roots, std::nullopt);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error(), "file-search:scope") << c.name;
  }
  // The policy's own error passes through.
  auto policy = acc::build_server_scope("/mnt/win", {encode_path_text("/mnt/win")},
                                        native_runtime::file_search::Spec{1, {bytes_of("relative")}, {}});
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error(), "file-search:scope-policy");
}

TEST(AcceleratorScope, MembershipByComponentsAndPolicy) {
  auto scope = acc::build_server_scope("/mnt/win",
                                       {encode_path_text("/mnt/win/Data"), encode_path_text("/mnt/win/Other")},
                                       native_runtime::file_search::Spec{1, {bytes_of("/mnt/win/Data/skip")}, {}});
  ASSERT_TRUE(scope);
  struct Case {
    std::string path;
    bool inside;
  };
  // Database starts with the text of the root Data but is another component, skip lies under a
  // root but the policy takes it out, and data differs by case.
  const Case cases[] = {
      {"/mnt/win/Data", true},        {"/mnt/win/Data/a.txt", true}, {"/mnt/win/Database", false},
      {"/mnt/win/Other/x", true},     {"/mnt/win/Data/skip/x", false}, {"/mnt/win", false},
      {"/mnt/win/data/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acc::scope_contains(*scope, c.path), c.inside) << c.path;
  // The root / already ends in a slash, so a test for root plus slash would look for // and miss
  // /anything.
  auto whole = acc::build_server_scope("/", {encode_path_text("/")}, std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(acc::scope_contains(*whole, "/anything"));
}

}  // namespace

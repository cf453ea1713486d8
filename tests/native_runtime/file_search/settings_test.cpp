// The search settings file: what loads as the defaults, the root checks, the
// written form, and a save that cannot replace its target.
#include "native_runtime/file_search/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "payload/json.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;
using payload::Json;
using test_support::read_text;
using test_support::write_text;

// Each test works on a settings file in a temporary home. The folder is not made in advance:
// load_text creates it, and leftovers() can list it only once it exists.
class SettingsFile : public ::testing::Test {
 protected:
  fs::path folder() const { return home_.data_home() / "com.plovarix.desktop"; }
  fs::path file() const { return folder() / "file-search-settings.json"; }
  base::Result<fs::path> data_dir() const { return folder(); }
  // Writes the text as it stands, past the serializer, so that malformed files can be tried too.
  FileSearchSettings load_text(const std::string& text) {
    fs::create_directories(folder());
    write_text(file(), text);
    return load_file_search_settings(home_.env(), data_dir());
  }
  // A save goes through a temporary file, and any name ending in .tmp that is still in the folder
  // afterwards means the save did not tidy up.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
  }
  // Builds distinct absolute paths below the documents folder. The folders are not created here,
  // and the lists still load, so a root need not exist to be accepted.
  Json roots(std::size_t count, std::string_view extra = "") const {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back((home_.documents() / ("r" + std::to_string(i))).string() + std::string(extra));
    return list;
  }

  test_support::TempHome home_{"search-settings"};
};

// One fault discards the whole file instead of the faulty member. Several cases carry
// "enabled":true, so a partial read would show up as a difference from the defaults. They cover a
// wrong type, a repeated key, an anchor without y, text after the object and a top level that is
// no object.
TEST_F(SettingsFile, FaultsLoadAsTheDefaults) {
  const FileSearchSettings defaults;
  EXPECT_EQ(load_file_search_settings(home_.env(), data_dir()), defaults);  // missing
  std::string oversized = R"({"enabled":true})";
  // Trailing spaces keep the JSON valid, which leaves the one byte over the limit as the sole
  // reason to refuse it.
  oversized.resize(kMaxSettingsBytes + 1, ' ');
  const std::string cases[] = {
      "",
      "null",
      oversized,
      R"({"enabled":"yes","roots":[]})",
      R"({"enabled":true,"enabled":false})",
      R"({"enabled":true,"anchor":{"monitor":"m","x":0.5}})",
      R"({"enabled":true} x)",
      R"([true])",
  };
  for (const auto& text : cases) EXPECT_EQ(load_text(text), defaults) << text.substr(0, 60);
  // Without an application data folder there is nothing to read.
  EXPECT_EQ(load_file_search_settings(home_.env(), base::fail("no folder")), defaults);
}

// The limit itself is still allowed. An unknown member is ignored rather than treated as a fault,
// and a whole number such as 1 is accepted for a coordinate.
TEST_F(SettingsFile, ExactlyTheLimitLoads) {
  std::string text = R"({"enabled":true,"anchor":{"monitor":"HDMI-1","x":0.25,"y":1},"unknown":[1]})";
  text.resize(kMaxSettingsBytes, ' ');
  const auto settings = load_text(text);
  EXPECT_TRUE(settings.enabled);
  ASSERT_TRUE(settings.anchor);
  EXPECT_EQ(*settings.anchor, (SavedAnchor{"HDMI-1", 0.25, 1.0}));
}

// Unlike the faults above, a bad root list costs just that list and the rest of the settings
// survive. Configured roots stop at 32; automatic ones may go beyond that, with 33 accepted and
// 257 refused.
TEST_F(SettingsFile, RootChecks) {
  const Json legacy = Json::array({home_.documents().string()});
  // Sets enabled and acceleration in each text, so a check can tell an emptied list from a file
  // that fell back to the defaults.
  auto with = [&](Json roots_value, bool automatic, Json legacy_value) {
    return load_text(Json{{"enabled", true}, {"roots", roots_value}, {"automatic", automatic},
                          {"legacyRoots", legacy_value}, {"acceleration", true}}
                         .dump());
  };
  // Too many for configured roots: none, the other members stay.
  auto settings = with(roots(33), false, legacy);
  EXPECT_TRUE(settings.roots.empty());
  EXPECT_TRUE(settings.enabled);
  EXPECT_TRUE(settings.acceleration);
  EXPECT_EQ(settings.legacy_roots, std::vector<std::string>{home_.documents().string()});
  EXPECT_EQ(with(roots(32), false, nullptr).roots.size(), 32u);
  EXPECT_EQ(with(roots(33), true, nullptr).roots.size(), 33u);
  EXPECT_TRUE(with(roots(257), true, nullptr).roots.empty());
  // One bad root empties them all.
  Json tabbed = roots(2);
  // The two roots before it are good, yet the tab in the third empties the list, while the legacy
  // list is judged separately and stays.
  tabbed.push_back((home_.documents() / "a\tb").string());
  settings = with(tabbed, false, legacy);
  EXPECT_TRUE(settings.roots.empty());
  EXPECT_TRUE(settings.legacy_roots.has_value());
  EXPECT_TRUE(with(Json::array({"relative/path"}), false, nullptr).roots.empty());
  EXPECT_TRUE(with(Json::array({(home_.documents() / "a\u0085b").string()}), false, nullptr).roots.empty());
  // 33 legacy roots are dropped alone.
  settings = with(roots(3), false, roots(33));
  EXPECT_EQ(settings.roots.size(), 3u);
  // A refused legacy list becomes absent, not empty.
  EXPECT_FALSE(settings.legacy_roots.has_value());
}

// Pins the exact bytes of the file: members come in a fixed order that is not alphabetical, and
// absent values are written as null.
TEST_F(SettingsFile, SavedFormReadsBack) {
  FileSearchSettings settings;
  EXPECT_EQ(serialize_file_search_settings(settings),
            R"({"enabled":false,"anchor":null,"roots":[],"acceleration":false,"automatic":false,"legacyRoots":null})");
  settings.enabled = true;
  settings.anchor = SavedAnchor{"eDP-1", 0.1, 2.5e-7};
  settings.roots = {home_.documents().string()};
  // An empty legacy list is written as [] and must read back as an empty list, distinct from the
  // null that means absent.
  settings.legacy_roots = std::vector<std::string>{};
  ASSERT_TRUE(save_file_search_settings(home_.env(), data_dir(), settings));
  EXPECT_EQ(read_text(file()), R"({"enabled":true,"anchor":{"monitor":"eDP-1","x":0.1,"y":2.5e-7},"roots":[")" +
                                   home_.documents().string() +
                                   R"("],"acceleration":false,"automatic":false,"legacyRoots":[]})");
  EXPECT_EQ(load_file_search_settings(home_.env(), data_dir()), settings);
  EXPECT_TRUE(leftovers().empty());
}

// A save replaces nothing but a regular file. First a folder and then a symbolic link occupy the
// settings name, and both times the save fails, leaves the occupant as it was and drops its
// temporary file.
TEST_F(SettingsFile, TargetThatIsNoFileIsNotReplaced) {
  fs::create_directories(file());
  FileSearchSettings settings;
  settings.enabled = true;
  EXPECT_EQ(save_file_search_settings(home_.env(), data_dir(), settings), base::fail("file-search:storage"));
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(leftovers().empty());
  // Frees the name so that the link can be created there.
  fs::remove(file());

  write_text(home_.outside() / "elsewhere.json", "{}");
  fs::create_symlink(home_.outside() / "elsewhere.json", file());
  EXPECT_EQ(save_file_search_settings(home_.env(), data_dir(), settings), base::fail("file-search:storage"));
  // The content behind the link is unchanged, so the save did not write through it.
  EXPECT_EQ(read_text(home_.outside() / "elsewhere.json"), "{}");
  // A linked settings file is not read either.
  write_text(home_.outside() / "elsewhere.json", R"({"enabled":true})");
  EXPECT_FALSE(load_file_search_settings(home_.env(), data_dir()).enabled);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(save_file_search_settings(home_.env(), base::fail("no folder"), settings),
            base::fail("file-search:storage"));
}

// The temporary file must be newly created. If the name is taken, the call fails before the target
// appears and the existing content is kept.
TEST(SettingsReplace, ExistingTemporaryNameIsNeverOverwritten) {
  test_support::TempHome home{"search-settings"};
  const fs::path temporary = home.tmp() / "taken.tmp";
  write_text(temporary, "someone else's");
  EXPECT_EQ(write_file_replacing(home.env(), temporary, "new", home.tmp() / "target.json"),
            base::fail("file-search:storage"));
  EXPECT_EQ(read_text(temporary), "someone else's");
  EXPECT_FALSE(fs::exists(home.tmp() / "target.json"));
}

}  // namespace
}  // namespace native_runtime::file_search

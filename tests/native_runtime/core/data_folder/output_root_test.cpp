/*
 * Covers storing, reading back and defaulting the output folder. set_output_root checks the window
 * label and the folder, then writes output-location.json in the product data folder; the two
 * getters read that file on each call, so a test can put its own text there and see it take
 * effect. A stored folder also has to exist when it is read. The default folder is worked out
 * separately and is not saved.
 */
#include "native_runtime/core/data_folder/output_root.h"

#include "native_runtime/core/data_folder/test_home.h"

namespace {

using namespace native_runtime::core::data_folder;
using core_test::read_text;
using core_test::TestHome;
using core_test::write_text;
namespace fs = std::filesystem;

class OutputRootTest : public TestHome {
 protected:
  // Gives just the path. A test that writes the file by hand has to create product_data() first,
  // which set_output_root otherwise does.
  fs::path settings() const { return product_data() / "output-location.json"; }
};

TEST_F(OutputRootTest, BlankOrMissingTextStoresNull) {
  for (const std::optional<std::string>& value : {std::optional<std::string>("   "),
                                                   std::optional<std::string>(""),
                                                   std::optional<std::string>("\u3000\t"),
                                                   std::optional<std::string>()}) {
    ASSERT_TRUE(set_output_root(env_, "main", value));
    EXPECT_EQ(read_text(settings()), R"({"output_root":null})");
    EXPECT_EQ(get_output_root_display(env_).value(), std::nullopt);
  }
}

TEST_F(OutputRootTest, StoresTheCanonicalFolder) {
  fs::create_directories(outside_ / "Results");
  fs::create_symlink(outside_ / "Results", home_ / "results-link");
  ASSERT_TRUE(set_output_root(env_, "main", (home_ / "results-link" / ".").string()));
  EXPECT_EQ(read_text(settings()), R"({"output_root":")" + (outside_ / "Results").string() + R"("})");
  EXPECT_EQ(get_output_root(env_), outside_ / "Results");
  EXPECT_EQ(get_output_root_display(env_).value(), (outside_ / "Results").string());

  // The folder is looked up at read time: once it is gone both getters report none, but the stored
  // text stays in the file.
  fs::remove_all(outside_ / "Results");
  EXPECT_EQ(get_output_root(env_), std::nullopt);
  EXPECT_EQ(get_output_root_display(env_).value(), std::nullopt);
  EXPECT_NE(read_text(settings()).find("Results"), std::string::npos);
}

TEST_F(OutputRootTest, RefusalsKeepThePreviousSetting) {
  ASSERT_TRUE(set_output_root(env_, "main", documents().string()));
  const std::string before = read_text(settings());
  write_text(home_ / "file.txt", "x");
  struct Case {
    std::string label;
    std::string value;
    std::string expected;
  };
  // A leading space is not trimmed, so that text is a relative path that does not exist. "/usr/.."
  // resolves to "/" and is refused like it. The last row has a blank value that "main" could
  // store, so its error shows that the label is checked first.
  const std::vector<Case> cases = {
      {"main", (home_ / "file.txt").string(), "Output location must be a folder"},
      {"main", " " + documents().string(), "Cannot access output folder: No such file or directory (os error 2)"},
      {"main", std::string("/tmp\0x", 6), "Invalid output folder"},
      {"main", "/", "Invalid output folder"},
      {"main", "/usr/..", "Invalid output folder"},
      {"search-bar", documents().string(), "window:main-only"},
      {"", "", "window:main-only"},
  };
  for (const auto& c : cases) {
    auto result = set_output_root(env_, c.label, c.value);
    ASSERT_FALSE(result) << c.value;
    EXPECT_EQ(result.error(), c.expected) << c.value;
    // Compared after each refusal, so a refused call that had already touched the file would show
    // up at its own row.
    EXPECT_EQ(read_text(settings()), before);
  }
}

TEST_F(OutputRootTest, SettingsFolderFailures) {
  env_.set_variable("XDG_DATA_HOME", std::nullopt);
  env_.set_variable("HOME", std::nullopt);
  EXPECT_EQ(set_output_root(env_, "main", std::nullopt).error(), "Cannot find AppData folder");
  // The data folder is placed below a regular file, so creating it must fail with "Not a
  // directory". HOME is still unset; XDG_DATA_HOME alone is enough to locate the folder.
  env_.set_variable("XDG_DATA_HOME", (home_ / "file.txt" / "data").string());
  write_text(home_ / "file.txt", "x");
  EXPECT_EQ(set_output_root(env_, "main", std::nullopt).error(),
            "Cannot create settings folder: Not a directory (os error 20)");
}

TEST_F(OutputRootTest, ReadsTheFileByTheRecordRules) {
  fs::create_directories(product_data());
  // The folder exists, so a row that reads as not stored can fail only because of its text.
  const std::string folder = documents().string();
  struct Case {
    std::string text;
    bool stored;
  };
  // Unknown keys and trailing white space are accepted, and so is an array holding the value by
  // position. A repeated key is refused even when both values agree, as are trailing characters, a
  // number and empty text.
  const std::vector<Case> cases = {
      {R"({"output_root":")" + folder + R"("})", true},
      {R"({"other":1,"output_root":")" + folder + R"("}  )" "\n", true},
      {R"([")" + folder + R"("])", true},
      {R"({"output_root":null,"x":")" + folder + R"("})", false},
      {R"({})", false},
      {R"({"output_root":")" + folder + R"(","output_root":")" + folder + R"("})", false},
      {R"({"output_root":")" + folder + R"("} x)", false},
      {R"({"output_root":5})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_text(settings(), c.text);
    EXPECT_EQ(get_output_root(env_).has_value(), c.stored) << c.text;
  }
}

TEST_F(OutputRootTest, DefaultOutputRootPrefersDownloads) {
  EXPECT_EQ(get_default_output_root(env_).value(), (downloads() / "PlovArix").string());
  EXPECT_TRUE(fs::is_directory(downloads() / "PlovArix"));
  // Asking for the default creates the folder but leaves the setting unwritten.
  EXPECT_FALSE(fs::exists(settings()));

  // user-dirs.dirs is still found without HOME. It names Documents only, so Downloads cannot be
  // found and the second choice is used.
  env_.set_variable("HOME", std::nullopt);
  write_text(config_home() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (outside_ / "Docs").string() + "\"\n");
  EXPECT_EQ(get_default_output_root(env_).value(), (outside_ / "Docs" / "PlovArix").string());
  EXPECT_TRUE(fs::is_directory(outside_ / "Docs" / "PlovArix"));

  write_text(config_home() / "user-dirs.dirs", "");
  EXPECT_EQ(get_default_output_root(env_).error(), "Cannot find a default output folder");

  // Downloads is now a regular file, so the folder is found but the product folder cannot be
  // created in it, which has an error text of its own.
  write_text(outside_ / "blocker", "x");
  write_text(config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (outside_ / "blocker").string() + "\"\n");
  EXPECT_EQ(get_default_output_root(env_).error(), "Cannot create default output folder: Not a directory (os error 20)");
}

}  // namespace

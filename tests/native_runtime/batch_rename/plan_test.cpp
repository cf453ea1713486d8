/*
 * Checks which batches of renames are accepted before anything on disk is moved. Names are first
 * tested on their own, from an inline table and from a shared JSON table, and then whole batches
 * are validated against real files in a temporary home. A successful validation yields the full
 * source and target path of each rename. A refused batch yields a single message, which the tests
 * compare exactly because it often names the offending file or path.
 */
#include "native_runtime/batch_rename/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "payload/read.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace native_runtime::batch_rename {
namespace {

namespace fs = std::filesystem;

template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("passes") : result.error();
}

// Gives each test a fresh folder below the documents folder. home comes before dir because dir is
// computed from it.
struct Folder {
  test_support::TempHome home{"rename-plan"};
  fs::path dir = home.documents() / "names";
  Folder() { fs::create_directories(dir); }
  // Creates the file and returns its absolute path as text, so a call can stand directly inside an
  // entry. The file then exists before validation looks for it.
  std::string file(std::string_view name, std::string_view text = "x") const {
    test_support::write_text(dir / name, text);
    return (dir / name).string();
  }
  // Validates without renaming, so a test may plan the same file many times over.
  base::Result<std::vector<PlannedRename>> plan(const std::vector<Entry>& entries) {
    return validate_rename_entries(home.env(), entries);
  }
};

std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(RenameNames, Table) {
  // Device names are refused in any letter case and with extensions, judged by the part before the
  // first dot, as nul.tar.gz shows. The rest are trailing dots and spaces, separators, wildcards,
  // the empty name, and control characters including DEL and U+0085.
  for (const std::string name :
       {"con",   "Con.txt", "LPT9.log", "COM\u00b2", "CLOCK$", "a.",  "a ",  "a:b", "a\tb", "",          "a\u0085b",
        "a\x7f", "a*b",     "a?b",      "a|b",       "a\\b",   "a/b", "a<b", "a>b", "a\"b", "nul.tar.gz"})
    EXPECT_FALSE(is_safe_file_name(name)) << name;
  // Near misses of the device names: COM0 and COM10 are not reserved, nor is LPT with a
  // superscript four, while COM with a superscript two is refused above. A leading dot and an
  // inner space are fine.
  for (const std::string name : {"COM0.txt", "CONSOLE.txt", ".hidden", "COM10", "LPT\u2074", "a b.txt"})
    EXPECT_TRUE(is_safe_file_name(name)) << name;
  // The limit of 240 is inclusive.
  EXPECT_TRUE(is_safe_file_name(repeated("a", 240)));
  EXPECT_FALSE(is_safe_file_name(repeated("a", 241)));
  // Outside the BMP a character counts two units: 120 of them make 240.
  EXPECT_TRUE(is_safe_file_name(repeated("\U0001F600", 120)));
  // 120 characters of two units each plus one letter make 241, one over the limit.
  EXPECT_FALSE(is_safe_file_name(repeated("\U0001F600", 120) + "a"));
}

// The table the page's own name check is tested against as well.
TEST(RenameNames, SharedCaseTable) {
  auto table = payload::parse_json(
      test_support::read_text(fs::path(PLOVARIX_SOURCE_DIR) / "tests/native_runtime/batch_rename/file_name_cases.json"));
  ASSERT_TRUE(table) << table.error();
  // An entry is either the name itself or an object that describes a long one. For example, repeat
  // a, count 3, then b stands for aaab; without a then part nothing is appended.
  auto name_of = [](const payload::Json& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    return repeated(entry["repeat"].get<std::string>(), entry["count"].get<std::size_t>()) + entry.value("then", "");
  };
  // Keeps a table that has been emptied or cut short from passing simply because the loop has
  // nothing to check.
  ASSERT_GT((*table)["refused"].size(), 20u);
  for (const auto& entry : (*table)["refused"]) EXPECT_FALSE(is_safe_file_name(name_of(entry))) << entry.dump();
  for (const auto& entry : (*table)["accepted"]) EXPECT_TRUE(is_safe_file_name(name_of(entry))) << entry.dump();
}

TEST(RenamePlan, CountsAndNames) {
  Folder f;
  const std::string a = f.file("a.txt");
  EXPECT_EQ(error_of(f.plan({})), "Select 1\u2013500 regular files");
  // The 501 entries also repeat one source, yet the answer is about the count, so the count is
  // checked before duplicates.
  EXPECT_EQ(error_of(f.plan(std::vector<Entry>(501, Entry{a, "b.txt"}))), kSelectFiles);
  for (const std::string name : {"con.txt", "Con.txt", "LPT9.log", "COM\u00b2", "CLOCK$", "a.", "a ", "a:b", "a\tb"})
    EXPECT_EQ(error_of(f.plan({{a, name}})), "Invalid filename: " + name);
  auto ok = f.plan({{a, "COM0.txt"}});
  ASSERT_TRUE(ok) << ok.error();
  // The new name is joined to the source's own folder, and both paths come back absolute.
  EXPECT_EQ(*ok, (std::vector<PlannedRename>{{fs::path(a), f.dir / "COM0.txt"}}));
}

TEST(RenamePlan, Sources) {
  Folder f;
  const std::string a = f.file("a.txt");
  fs::create_directories(f.dir / "folder");
  fs::create_symlink(a, f.dir / "link.txt");
  fs::create_directory_symlink(f.dir, f.home.documents() / "linked");
  EXPECT_EQ(error_of(f.plan({{"names/a.txt", "b.txt"}})), kAbsolutePathRequired);
  EXPECT_EQ(error_of(f.plan({{(f.dir / "folder").string(), "b"}})), kOnlyRegularFiles);
  // The link points to a regular file and is still refused: the entry itself is examined, not what
  // it leads to.
  EXPECT_EQ(error_of(f.plan({{(f.dir / "link.txt").string(), "b.txt"}})), kOnlyRegularFiles);
  EXPECT_EQ(error_of(f.plan({{(f.dir / "gone.txt").string(), "b.txt"}})),
            (f.dir / "gone.txt").string() + ": No such file or directory (os error 2)");
  // The two texts differ, but the linked folder leads to the same a.txt. Comparing the paths as
  // written would miss this and plan two renames of one file.
  EXPECT_EQ(error_of(f.plan({{a, "b.txt"}, {(f.home.documents() / "linked" / "a.txt").string(), "c.txt"}})),
            kSourceTwice);
  const std::string b = f.file("b.txt");
  // Targets are compared without regard to case, and the message names the later entry as it was
  // typed.
  EXPECT_EQ(error_of(f.plan({{a, "x.txt"}, {b, "X.TXT"}})), "Duplicate target: X.TXT");
  // A source whose own name the journal could not hold.
  EXPECT_EQ(error_of(f.plan({{f.file("a:b.txt"), "ok.txt"}})), "Invalid filename: a:b.txt");
  EXPECT_EQ(error_of(f.plan({{f.file("con.txt"), "ok.txt"}})), "Invalid filename: con.txt");
}

TEST(RenamePlan, Targets) {
  Folder f;
  const std::string a = f.file("a.txt");
  const std::string b = f.file("b.txt");
  f.file("c.txt");
  // This file system tells B.txt and b.txt apart; the file is kept.
  EXPECT_TRUE(f.plan({{a, "B.txt"}}));
  // A change of case alone is allowed; the file is not taken for an obstacle to its own rename.
  EXPECT_TRUE(f.plan({{a, "A.TXT"}}));
  // c.txt exists and is not a source in this batch, so nothing would move it out of the way.
  EXPECT_EQ(error_of(f.plan({{a, "c.txt"}})), "Target already exists: " + (f.dir / "c.txt").string());
  // A swap: each target is the other's source.
  auto swap = f.plan({{a, "b.txt"}, {b, "a.txt"}});
  // Both target names exist on disk at this point. They are accepted because the batch itself
  // vacates them.
  ASSERT_TRUE(swap) << swap.error();
  EXPECT_EQ((*swap)[0].target, f.dir / "b.txt");
  EXPECT_EQ((*swap)[1].target, f.dir / "a.txt");
}

// Files where a rename changes what runs or what the program trusts are
// refused, whatever the new name; the user's own folders and other disks
// keep renaming as before, and nothing moves in either case.
TEST(RenamePlan, ProtectedFoldersAreRefused) {
  Folder f;
  // Creates missing parent folders as well, so that a refusal comes from the protection rule and
  // not from a missing file.
  const auto put = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    test_support::write_text(path, "x");
    return path.string();
  };
  const fs::path home = f.home.home();
  const std::string refused = "Files in protected folders cannot be renamed";
  // The first four are hidden entries of the home or files inside them. The others sit in the
  // autostart, applications and product data folders, whose places come from the environment.
  for (const fs::path& path : {home / ".ssh" / "id_ed25519", home / ".gnupg" / "pubring.kbx",
                               home / ".config" / "app.conf", home / ".bashrc",
                               f.home.config_home() / "autostart" / "tool.desktop",
                               f.home.data_home() / "applications" / "tool.desktop",
                               f.home.product_data() / "settings.json"}) {
    EXPECT_EQ(error_of(f.plan({{put(path), "renamed.txt"}})), refused) << path;
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  // A name that lands among the hidden entries of the home is refused too.
  const std::string script = put(home / "notes.sh");
  // notes.sh itself may be renamed, as the last check shows, so here it is the target that causes
  // the refusal.
  EXPECT_EQ(error_of(f.plan({{script, ".profile"}})), refused);
  // The whole batch goes, also when only its second file is protected.
  EXPECT_EQ(error_of(f.plan({{f.file("a.txt"), "b.txt"}, {put(home / ".ssh" / "config"), "c"}})), refused);

  // A hidden name is fine inside the documents; the rule concerns hidden entries directly in the
  // home.
  EXPECT_TRUE(f.plan({{f.file("c.txt"), ".hidden"}}));
  EXPECT_TRUE(f.plan({{put(f.home.outside() / "usb" / "photo.jpg"), "holiday.jpg"}}));
  EXPECT_TRUE(f.plan({{script, "notes.txt"}}));
}

}  // namespace
}  // namespace native_runtime::batch_rename

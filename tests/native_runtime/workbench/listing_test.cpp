/*
 * Checks the two steps from a watched folder to files worth handling. scan_rule_folder lists the
 * files an action accepts, with a stamp for each, and select_ready_files compares such a list with
 * the pending table and the folder_seen rows to find files that have stayed the same. The pending
 * table belongs to the caller and must be passed again on the next pass, since the sightings are
 * counted in it.
 */
#include "native_runtime/workbench/folders/listing.h"

#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace fo = ::native_runtime::workbench::folders;

class ListingTest : public WorkbenchTest {
 protected:
  void SetUp() override { fs::create_directories(input_); }
  fo::Rule rule(std::string action) const {
    return fo::Rule{"r", "Rule", input_.string(), (docs() / "out").string(), std::move(action), "PNG", "low", true};
  }
  // Sorted because a directory hands out its entries in no fixed order. EXPECT stands here since
  // ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> listed(const std::string& action) {
    auto listing = fo::scan_rule_folder(rule(action));
    EXPECT_TRUE(listing) << listing.error();
    std::vector<std::string> names;
    for (const auto& entry : listing->entries) names.push_back(fs::path(entry.path).filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  const fs::path input_ = docs() / "in";
};

TEST_F(ListingTest, HiddenUnfinishedLinkedEmptyAndHugeFilesAreLeftOut) {
  for (const char* name : {"report.PDF.Part", "~notes.png", ".hidden.png", "photo.png.crdownload", "Photo.PNG",
                           "ΦΩΤΟ.PART", "a.TMP", "b.download"})
    write(input_ / name, "x");
  // A folder and a link are left out even when their names look like images.
  fs::create_directories(input_ / "sub.png");
  fs::create_symlink(input_ / "Photo.PNG", input_ / "link.png");
  write(input_ / "empty.png", "");
  // A file of exactly the limit is listed and one byte more is not.
  sparse(input_ / "max.png", fo::kMaxListedBytes);
  sparse(input_ / "over.png", fo::kMaxListedBytes + 1);
  EXPECT_EQ(listed("image-compress"), (std::vector<std::string>{"Photo.PNG", "max.png"}));
}

TEST_F(ListingTest, EachActionTakesItsOwnTypes) {
  for (const char* name : {"a.gif", "b.bmp", "c.jpeg", "d.webp", "README", "e.", "f.txt"}) write(input_ / name, "x");
  EXPECT_EQ(listed("image-compress"), (std::vector<std::string>{"c.jpeg", "d.webp"}));
  EXPECT_EQ(listed("image-convert"), (std::vector<std::string>{"a.gif", "b.bmp", "c.jpeg", "d.webp"}));
  EXPECT_EQ(listed("archive-copy"), (std::vector<std::string>{"README", "a.gif", "b.bmp", "c.jpeg", "d.webp", "e.", "f.txt"}));

  auto listing = fo::scan_rule_folder(rule("archive-copy"));
  ASSERT_TRUE(listing);
  const auto readme = std::find_if(listing->entries.begin(), listing->entries.end(),
                                   [&](const fo::ListedFile& f) { return f.path == (input_ / "README").string(); });
  ASSERT_NE(readme, listing->entries.end());
  // The stamp is the size and the time of the last change in milliseconds, so that of a one-byte
  // file starts with "1:".
  EXPECT_EQ(readme->stamp, "1:" + std::to_string(mtime_millis(input_ / "README")));
  EXPECT_EQ(error_text(fo::scan_rule_folder(fo::Rule{"r", "n", (docs() / "gone").string(), "/", "archive-copy", "PNG", "low", true})),
            "No such file or directory (os error 2)");
}

TEST_F(ListingTest, FiveThousandEntriesAreAFolderAndOneMoreIsTooMany) {
  for (int i = 0; i < 4999; ++i) write(input_ / ("f" + std::to_string(i)), "x");
  // The subfolder counts towards the limit though it is not listed: 4999 files and one folder make
  // exactly 5000 entries.
  fs::create_directories(input_ / "sub");
  auto listing = fo::scan_rule_folder(rule("archive-copy"));
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(listing->entries.size(), 4999u);
  write(input_ / "one-more", "x");
  listing = fo::scan_rule_folder(rule("archive-copy"));
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->truncated);
  EXPECT_LE(listing->entries.size(), 5000u);
}

TEST_F(ListingTest, AFileIsReadyOnTheSecondUnchangedSighting) {
  auto db = database();
  fo::PendingFiles pending;
  // 99 marks a failed call, as no list here is that long.
  const auto pass = [&](std::vector<fo::ListedFile> entries) {
    auto ready = fo::select_ready_files(db, "r", entries, pending);
    EXPECT_TRUE(ready) << error_text(ready);
    return ready ? ready->size() : 99u;
  };
  const fo::ListedFile a{"/in/a", "1:1"}, a_grown{"/in/a", "2:1"}, b{"/in/b", "5:5"};
  EXPECT_EQ(pass({a}), 0u);
  EXPECT_EQ(pass({a}), 1u);
  EXPECT_EQ((pending[{"r", "/in/a"}].sightings), 2);

  // A stamp that changes starts again from nothing.
  pending.clear();
  EXPECT_EQ(pass({a}), 0u);
  EXPECT_EQ(pass({a_grown}), 0u);
  // A changed stamp sets the count to 0, so the grown file passes through 0 and 1 and is ready at
  // 2.
  EXPECT_EQ((pending[{"r", "/in/a"}].sightings), 0);
  EXPECT_EQ(pass({a_grown}), 0u);
  EXPECT_EQ(pass({a_grown}), 1u);
  // The count stops at 255 instead of wrapping to 0, which would make a waiting file look new.
  for (int i = 0; i < 300; ++i) pass({a_grown});
  EXPECT_EQ((pending[{"r", "/in/a"}].sightings), 255);

  // A handled version is never ready; a vanished file leaves the table, another rule's stays.
  ASSERT_TRUE(db.execute("INSERT INTO folder_seen VALUES('r','/in/b','5:5','succeeded')"));
  pending[{"other", "/x"}] = fo::PendingFile{"1:1", 1};
  EXPECT_EQ(pass({b}), 0u);
  EXPECT_EQ(pass({b}), 0u);
  EXPECT_FALSE(pending.contains({"r", "/in/b"}));
  EXPECT_FALSE(pending.contains({"r", "/in/a"}));
  EXPECT_TRUE(pending.contains({"other", "/x"}));
  // Rewritten after it was handled, it waits its two passes again.
  const fo::ListedFile b_new{"/in/b", "6:6"};
  EXPECT_EQ(pass({b_new}), 0u);
  EXPECT_EQ(pass({b_new}), 1u);

  // With the table gone the query fails, and the database's text is handed on instead of an empty
  // list.
  ASSERT_TRUE(db.execute("DROP TABLE folder_seen"));
  EXPECT_EQ(error_text(fo::select_ready_files(db, "r", {b}, pending)), "no such table: folder_seen");
}

}  // namespace
}  // namespace workbench_test

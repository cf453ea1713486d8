/*
 * Tests how documents are found: by extension, by walking a folder, and by checking a list of
 * chosen files. The walk and the selection treat trouble differently. A walk still returns what it
 * found and reports the rest through "skipped" and "limited", while a selection with one bad entry
 * gets an error in place of its list. The tests build real trees on disk, sized to sit exactly on
 * a limit and then one step past it.
 */
#include "native_runtime/workbench/documents/discovery.h"

#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace docs_ns = ::native_runtime::workbench::documents;

class DiscoveryTest : public WorkbenchTest {
 protected:
  // The scan returns plain JSON with no error beside it, so even a missing root has to show in its
  // counts.
  Json scan(const fs::path& root) { return docs_ns::scan_document_folder(root.string()); }
  static std::vector<std::string> names(const Json& scanned) {
    std::vector<std::string> out;
    for (const auto& file : scanned["files"]) out.push_back(file["name"]);
    return out;
  }
  // Folds both outcomes into one string, the JSON text or "error " and the message, so a single
  // comparison covers either.
  std::string inspect(const Json& paths) {
    auto answer = docs_ns::inspect_document_selection(env(), &paths);
    return answer ? answer->dump() : "error " + answer.error();
  }
};

TEST_F(DiscoveryTest, DocumentsAreKnownByTheirLastExtension) {
  // Only the last dot of the last component counts, and letter case does not. "/a/.md" is a bare
  // name without an extension, "/a.md/b" has its dot in the folder, and an extension that is not
  // valid UTF-8 is refused.
  const struct {
    std::string path;
    bool document;
  } cases[] = {{"/a/b.md", true},      {"/a/b.MARKDOWN", true}, {"/a/B.Pdf", true},    {"/a/x.tar.md", true},
               {"/a/.md", false},      {"/a/md", false},        {"/a/b.mdx", false},   {"/a/b.", false},
               {"/a.md/b", false},     {"/a/b.docx", true},     {"/a/b.doc", false},   {"/a/b.HTM", true},
               {"/a/b.\xff", false},   {"/a/b.tsv", true},      {"/a/b.JSON", true},   {"/a/b.txt", true}};
  for (const auto& c : cases) EXPECT_EQ(docs_ns::is_indexable_document(c.path), c.document) << c.path;
}

TEST_F(DiscoveryTest, TheWalkSkipsNamesLinksAndOversizedFilesAndSortsByBytes) {
  // A dot name does not keep the root from being walked.
  const fs::path root = docs() / ".hidden";
  for (const char* name : {"b.md", "B.md", "a.tar.md", ".md", "md", "notes.bin"}) write(root / name, "x");
  for (const char* skipped : {".git", "node_modules", "target", "Windows", "$RECYCLE.BIN"}) write(root / skipped / "in.md", "x");
  // Skipped names match by exact case, so "windows" is walked though "Windows" is not. This pair,
  // like b.md and B.md, needs a case-sensitive file system.
  write(root / "windows" / "kept.md", "x");
  write(root / "deep" / "c.csv", "x");
  // A file of exactly the maximum size is taken; one byte more is skipped.
  sparse(root / "max.pdf", docs_ns::kMaxDocumentBytes);
  sparse(root / "over.pdf", docs_ns::kMaxDocumentBytes + 1);
  write(outside() / "linked" / "linked.md", "x");
  fs::create_directory_symlink(outside() / "linked", root / "folder-link");
  fs::create_symlink(outside() / "linked" / "linked.md", root / "file-link.md");

  const Json scanned = scan(root);
  EXPECT_EQ(scanned["root"], root.string());
  // The order is by the bytes of the whole path, not of the name: "B" sorts before "a", and
  // kept.md comes last because its path goes through "windows".
  EXPECT_EQ(names(scanned), (std::vector<std::string>{"B.md", "a.tar.md", "b.md", "c.csv", "max.pdf", "kept.md"}));
  // Only over.pdf is counted. Skipped folders, links and files of other types leave no trace in
  // the count.
  EXPECT_EQ(scanned["skipped"], 1);
  EXPECT_EQ(scanned["limited"], false);
  const Json& first = scanned["files"][0];
  EXPECT_EQ(first["path"], (root / "B.md").string());
  EXPECT_EQ(first["bytes"], 1);
  EXPECT_EQ(first["modified"], mtime_millis(root / "B.md"));
  // The root stands once at the top of a scan; entries of a selection carry their own.
  EXPECT_FALSE(first.contains("root"));
  EXPECT_EQ(scanned["files"][4]["bytes"], docs_ns::kMaxDocumentBytes);
}

TEST_F(DiscoveryTest, TwoThousandDocumentsAreAllAndOneMoreEntryLimits) {
  const fs::path root = docs() / "many";
  fs::create_directories(root);
  // Empty files count as documents, and exactly 2000 of them do not yet limit the scan.
  for (int i = 0; i < 2000; ++i) write(root / ("d" + std::to_string(i) + ".txt"), "");
  Json scanned = scan(root);
  EXPECT_EQ(scanned["files"].size(), 2000u);
  EXPECT_EQ(scanned["limited"], false);
  // Wherever the listing puts it, a folder's entry or its contents come after a document.
  write(root / "sub" / "other.bin", "");
  // With 2000 documents held, anything left to look at sets the limit, even though other.bin is no
  // document itself.
  scanned = scan(root);
  EXPECT_EQ(scanned["files"].size(), 2000u);
  EXPECT_EQ(scanned["limited"], true);
}

TEST_F(DiscoveryTest, MoreThanTwentyThousandEntriesLimit) {
  const fs::path root = docs() / "entries";
  fs::create_directories(root / "sub");
  for (int i = 0; i < 10; ++i) write(root / ("doc" + std::to_string(i) + ".md"), "");
  for (int i = 0; i < 19'990; ++i) write(root / "sub" / ("e" + std::to_string(i)), "");
  // The root's 11 entries and 19,990 below: 20,001.
  const Json scanned = scan(root);
  EXPECT_EQ(scanned["limited"], true);
  // Reaching the limit does not discard what was found: the root's ten documents still come back.
  EXPECT_EQ(scanned["files"].size(), 10u);
}

TEST_F(DiscoveryTest, DepthSixteenIsReadAndBelowItLimits) {
  fs::path folder = docs() / "tree";
  const fs::path root = folder;
  // The root is depth 0, so the loop ends in a folder at depth 16, the last one whose files are
  // read.
  for (int depth = 1; depth <= 16; ++depth) folder /= "d";
  write(folder / "deepest.md", "x");
  Json scanned = scan(root);
  EXPECT_EQ(names(scanned), std::vector<std::string>{"deepest.md"});
  EXPECT_EQ(scanned["limited"], false);
  // This adds a folder at depth 17. Its file is left out, and the scan says so through "limited"
  // while keeping the rest.
  write(folder / "d" / "too-deep.md", "x");
  scanned = scan(root);
  EXPECT_EQ(names(scanned), std::vector<std::string>{"deepest.md"});
  EXPECT_EQ(scanned["limited"], true);
}

TEST_F(DiscoveryTest, AnUnreadableRootCountsOnce) {
  const Json scanned = scan(docs() / "gone");
  EXPECT_EQ(scanned["files"], Json::array());
  EXPECT_EQ(scanned["skipped"], 1);
}

TEST_F(DiscoveryTest, ASelectionIsCheckedFileByFile) {
  // Two bytes are no real document, yet the file is accepted below: the selection goes by
  // extension and size, not content.
  const fs::path docx = write(outside() / "real" / "report.docx", "PK");
  fs::create_symlink(docx, docs() / "link.docx");
  write(docs() / "a.md", "alpha");
  write(docs() / "b.exe", "x");
  sparse(docs() / "big.pdf", docs_ns::kMaxDocumentBytes + 1);

  // Unlike the walk, a selection follows links, and path, root and name then describe the target.
  // A path given twice is listed twice.
  const Json listed = parse(inspect({(docs() / "link.docx").string(), (docs() / "a.md").string(), (docs() / "a.md").string()}));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["path"], docx.string());
  EXPECT_EQ(listed[0]["root"], docx.parent_path().string());
  EXPECT_EQ(listed[0]["name"], "report.docx");
  EXPECT_EQ(listed[0]["bytes"], 2);
  EXPECT_EQ(listed[2], listed[1]);
  EXPECT_EQ(inspect(Json::array()), "[]");

  Json many = Json::array();
  // None of these paths exists, yet the answer is the maximum and not a missing file, so the count
  // is checked before the files are.
  for (int i = 0; i < 2001; ++i) many.push_back("/nonexistent/" + std::to_string(i));
  EXPECT_EQ(inspect(many), "error Maximum 2000 documents");
  EXPECT_EQ(inspect(Json::object()), "error Invalid file selection");
  // The valid first path does not give a partial list; one wrong entry fails the whole request.
  EXPECT_EQ(inspect({(docs() / "a.md").string(), 7}), "error Invalid document path");
  EXPECT_EQ(inspect({(docs() / "none.md").string()}), "error No such file or directory (os error 2)");
  // A wrong extension, an oversized file and a folder share one message.
  EXPECT_EQ(inspect({(docs() / "b.exe").string()}), "error Unsupported document or file exceeds 64 MB");
  EXPECT_EQ(inspect({(docs() / "big.pdf").string()}), "error Unsupported document or file exceeds 64 MB");
  EXPECT_EQ(inspect({docs().string()}), "error Unsupported document or file exceeds 64 MB");
}

}  // namespace
}  // namespace workbench_test

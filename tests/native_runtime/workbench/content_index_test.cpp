/*
 * Tests the document index through its one request handler: a case sends a JSON request with an
 * action and compares the answer, as text or parsed. ask() makes one string of either outcome, so
 * errors and results are checked alike. Large sets of rows are written by SQL, past the handler
 * and its checks, and a separate connection looks at the table afterwards. A put carries the size
 * and time of the file at the moment put_request is called, so the file must be written first and
 * left alone until the request is sent.
 */
#include "native_runtime/workbench/documents/content_index.h"

#include "workbench_support.h"

namespace workbench_test {
namespace {

namespace wb = ::native_runtime::workbench;
namespace docs_ns = ::native_runtime::workbench::documents;

class ContentIndexTest : public WorkbenchTest {
 protected:
  void SetUp() override { ASSERT_TRUE(wb::ensure_app_data_dir(app_data())); }

  // A success is the dumped JSON, so a plain yes reads "true"; a failure is "error " and the
  // message.
  std::string ask(const Json& request) {
    auto answer = docs_ns::handle_document_index_request(env(), app_data(), request);
    return answer ? answer->dump() : "error " + answer.error();
  }
  // A put of `file` under `root` with its size and time as they are now.
  Json put_request(const fs::path& root, const fs::path& file, std::string text) {
    return Json{{"action", "put"},
                {"root", root.string()},
                {"path", file.string()},
                {"bytes", fs::file_size(file)},
                {"modified", mtime_millis(file)},
                {"text", std::move(text)}};
  }
  // Rows written straight into the table, for the limits and searches.
  void insert_rows(int count, std::string_view root, const std::function<std::string(int)>& text,
                   const std::function<std::string(int)>& name = {}) {
    auto db = database();
    // One transaction for all rows, which spares SQLite a commit for each of the thousands some
    // tests insert.
    ASSERT_TRUE(db.execute("BEGIN"));
    for (int i = 0; i < count; ++i) {
      const std::string n = name ? name(i) : "doc" + std::to_string(i) + ".md";
      // The index in the path keeps rows apart even when they share a name: row 0 under "/r" is
      // "/r/0-doc0.md". Size 1 and time 2 are filler, as no such file exists on disk.
      const storage::Value row[] = {std::string(root) + "/" + std::to_string(i) + "-" + n, std::string(root), n,
                                    std::int64_t{1}, std::int64_t{2}, text(i), std::int64_t{0}};
      ASSERT_TRUE(storage::execute_with(
          db, "INSERT INTO documents(path,root,name,bytes,modified,text,truncated) VALUES(?1,?2,?3,?4,?5,?6,?7)", row));
    }
    ASSERT_TRUE(db.execute("COMMIT"));
  }
};

TEST_F(ContentIndexTest, AScannedFileIsStoredKnownAndFound) {
  const fs::path root = docs() / "root";
  const fs::path file = write(root / "notes" / "plan.md", "The quarterly PLAN mentions zebras twice.");
  Json put = put_request(root, file, "The quarterly PLAN mentions zebras twice.");
  put["truncated"] = true;
  EXPECT_EQ(ask(put), "true");
  EXPECT_EQ(ask({{"action", "known"}, {"root", root.string()}}),
            Json::array({{{"path", file.string()}, {"bytes", fs::file_size(file)}, {"modified", mtime_millis(file)}}}).dump());
  EXPECT_EQ(ask({{"action", "status"}}), Json({{"count", 1}, {"roots", {root.string()}}}).dump());
  // The lower-case query has to find the upper-case PLAN, and the snippet shows the text as it was
  // stored.
  const Json found = parse(ask({{"action", "search"}, {"query", "plan"}}));
  ASSERT_EQ(found["results"].size(), 1u);
  EXPECT_EQ(found["results"][0]["path"], file.string());
  EXPECT_EQ(found["results"][0]["name"], "plan.md");
  EXPECT_EQ(found["results"][0]["snippet"], "The quarterly PLAN mentions zebras twice.");
  EXPECT_EQ(found["results"][0]["truncated"], true);
  EXPECT_EQ(found["limited"], false);
  EXPECT_EQ(ask({{"action", "remove"}, {"path", file.string()}}), "true");
  // Removing a path that was never stored is a success, not an error.
  EXPECT_EQ(ask({{"action", "remove"}, {"path", "/never/stored.md"}}), "true");
  EXPECT_EQ(ask({{"action", "status"}}), R"({"count":0,"roots":[]})");
}

TEST_F(ContentIndexTest, APutMustMatchTheScanAndStayInsideTheRoot) {
  const fs::path root = docs() / "root";
  const fs::path file = write(root / "a.md", "alpha");
  write(docs() / "root2" / "a.md", "sibling");
  write(root / "a.exe", "x");

  Json fraction = put_request(root, file, "alpha");
  fraction["bytes"] = 1.5;
  Json missing = put_request(root, file, "alpha");
  missing.erase("bytes");
  Json negative = put_request(root, file, "alpha");
  negative["modified"] = -1;
  // Taken before the file is saved again: the request claims 5 bytes, while the file then has 18.
  Json stale = put_request(root, file, "alpha");
  write(file, "alpha, saved again");
  // root2 begins with the same letters as root, so comparing the paths as plain text would let it
  // in. The last rows leave fields out step by step and show the order of the checks: the root,
  // then the path, then the file on disk.
  const struct {
    Json request;
    std::string expected;
  } cases[] = {
      {fraction, "error Document changed during indexing; scan again"},
      {missing, "error Document changed during indexing; scan again"},
      {negative, "error Document changed during indexing; scan again"},
      {stale, "error Document changed during indexing; scan again"},
      {put_request(root, docs() / "root2" / "a.md", "x"), "error Document is outside the selected folder"},
      {put_request(root, root / "a.exe", "x"), "error Document is outside the selected folder"},
      {{{"action", "put"}, {"root", docs().string()}, {"path", root.string()}, {"bytes", 0}, {"modified", 0}, {"text", ""}},
       "error Document is outside the selected folder"},
      {{{"action", "put"}, {"root", "root"}}, "error Choose an absolute folder path"},
      {{{"action", "put"}, {"root", 1}}, "error Invalid root"},
      {{{"action", "put"}, {"root", root.string()}}, "error Invalid path"},
      {{{"action", "put"}, {"root", root.string()}, {"path", (root / "gone.md").string()}},
       "error No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.expected) << c.request.dump();

  // A fresh request, since the file was rewritten above and an older one would fail as changed
  // before its text is looked at.
  Json no_text = put_request(root, file, "");
  no_text.erase("text");
  EXPECT_EQ(ask(no_text), "error Invalid document text");
  EXPECT_EQ(ask(put_request(root, file, std::string(1'000'001, 'x'))), "error Extracted document text exceeds index budget");
  // One million is the last size accepted; the line above is one over. An empty text is fine as
  // well, but a missing one is not.
  EXPECT_EQ(ask(put_request(root, file, std::string(1'000'000, 'x'))), "true");
  EXPECT_EQ(ask(put_request(root, file, "")), "true");
  Json loose = put_request(root, file, "t");
  // A value that is not a boolean does not fail the put; it counts as false, which the stored 0
  // confirms.
  loose["truncated"] = "yes";
  EXPECT_EQ(ask(loose), "true");
  auto db = database();
  EXPECT_EQ(count(db, "SELECT truncated FROM documents"), 0);
}

TEST_F(ContentIndexTest, FiveThousandDocumentsFillTheIndexButAStoredOneIsReplaced) {
  const fs::path root = docs() / "root";
  const fs::path file = write(root / "new.md", "new");
  // 4999 rows and the first put make exactly 5000, the limit.
  insert_rows(4999, "/elsewhere", [](int) { return std::string("x"); });
  EXPECT_EQ(ask(put_request(root, file, "first")), "true");
  // 5000 stored: the stored path is replaced, a new one refused.
  EXPECT_EQ(ask(put_request(root, file, "second")), "true");
  const fs::path another = write(root / "another.md", "x");
  EXPECT_EQ(ask(put_request(root, another, "x")), "error Index limit reached (5000 documents); clear the index first");
  auto db = database();
  EXPECT_EQ(count(db, "SELECT count(*) FROM documents"), 5000);
  EXPECT_EQ(count(db, "SELECT count(*) FROM documents WHERE text='second'"), 1);
}

TEST_F(ContentIndexTest, SearchTrimsCountsAndMatchesLiterally) {
  insert_rows(1, "/r", [](int) { return std::string("plain ab text, 50% off and a_b here; café"); }, [](int) { return std::string("x.md"); });
  const auto search = [&](std::string query) { return ask({{"action", "search"}, {"query", std::move(query)}}); };
  // Length is counted after trimming, so " a " is one character and too short.
  EXPECT_EQ(search(" a "), "error Search needs 2\u2013200 characters");
  // The ideographic space and the no-break space are trimmed as well, not only ASCII blanks.
  EXPECT_EQ(search("\u3000a\u00a0"), "error Search needs 2\u2013200 characters");
  EXPECT_EQ(parse(search("  ab  "))["results"].size(), 1u);
  EXPECT_EQ(parse(search(std::string(200, 'z')))["results"].size(), 0u);
  EXPECT_EQ(search(std::string(201, 'z')), "error Search needs 2\u2013200 characters");
  // An empty query is turned down as invalid, with another message than one that is too short.
  EXPECT_EQ(search(""), "error Invalid query");
  EXPECT_EQ(parse(search("50%"))["results"].size(), 1u);
  // As a LIKE wildcard the percent sign would let "5%f" match "50% off"; no result proves that it
  // is taken literally.
  EXPECT_EQ(parse(search("5%f"))["results"].size(), 0u);
  EXPECT_EQ(parse(search("a_b"))["results"].size(), 1u);
  EXPECT_EQ(parse(search("axb"))["results"].size(), 0u);
  EXPECT_EQ(parse(search("PLAIN"))["results"].size(), 1u);
  // Case is ignored for ASCII letters only: PLAIN finds "plain", but the capital É does not find
  // "é".
  EXPECT_EQ(parse(search("CAFÉ"))["results"].size(), 0u);
  EXPECT_EQ(parse(search("café"))["results"].size(), 1u);
}

TEST_F(ContentIndexTest, AHundredResultsAreShownAndNamesComeFirst) {
  insert_rows(150, "/r", [](int i) { return std::string(300, 'f') + " needle " + std::string(300, 'g') + std::to_string(i); });
  Json found = parse(ask({{"action", "search"}, {"query", "needle"}}));
  // 150 rows match, 100 are returned, and limited tells that there were more.
  EXPECT_EQ(found["results"].size(), 100u);
  EXPECT_EQ(found["limited"], true);
  const std::string snippet = found["results"][0]["snippet"];
  EXPECT_EQ(snippet.size(), 220u);
  // The word starts at offset 301 of the text, after 300 letters and a space. At 70 within the
  // snippet, the cut begins at 231, and the snippet is 220 long.
  EXPECT_EQ(snippet.find("needle"), 70u);

  auto db = database();
  // Leaves exactly 100 matches: a full page with nothing behind it must not be called limited.
  ASSERT_TRUE(db.execute("DELETE FROM documents WHERE rowid > 100"));
  found = parse(ask({{"action", "search"}, {"query", "needle"}}));
  EXPECT_EQ(found["results"].size(), 100u);
  EXPECT_EQ(found["limited"], false);

  // A name-only match comes first, with the start of its text.
  insert_rows(1, "/n", [](int) { return std::string(300, 'q'); }, [](int) { return std::string("needle.md"); });
  found = parse(ask({{"action", "search"}, {"query", "needle"}}));
  EXPECT_EQ(found["results"][0]["name"], "needle.md");
  EXPECT_EQ(found["results"][0]["snippet"], std::string(220, 'q'));
  EXPECT_EQ(found["limited"], true);
}

TEST_F(ContentIndexTest, FinalizeForgetsWhatThePassDidNotListInOneTransaction) {
  const fs::path root = docs() / "root";
  const fs::path kept = write(root / "kept.md", "k");
  const fs::path gone = write(root / "gone.md", "g");
  EXPECT_EQ(ask(put_request(root, kept, "k")), "true");
  EXPECT_EQ(ask(put_request(root, gone, "g")), "true");
  insert_rows(2, "/other", [](int) { return std::string("o"); });

  // A delete that fails half-way takes none back.
  {
    auto db = database();
    // Refuses to delete gone.md only. The pass is told to forget both files of the root, so all 4
    // rows are still there only if a delete of kept.md was rolled back with it.
    ASSERT_TRUE(db.execute("CREATE TRIGGER refuse BEFORE DELETE ON documents WHEN old.path LIKE '%gone.md' "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
  }
  EXPECT_EQ(ask({{"action", "finalize"}, {"root", root.string()}, {"paths", Json::array()}}), "error refused by the test");
  {
    auto db = database();
    EXPECT_EQ(count(db, "SELECT count(*) FROM documents"), 4);
    ASSERT_TRUE(db.execute("DROP TRIGGER refuse"));
  }
  // The number in the list is passed over and does not make the request fail.
  EXPECT_EQ(ask({{"action", "finalize"}, {"root", root.string()}, {"paths", {kept.string(), 3}}}), "true");
  auto db = database();
  // Finalizing one root leaves the rows of another alone.
  EXPECT_EQ(count(db, "SELECT count(*) FROM documents WHERE root='/other'"), 2);
  EXPECT_EQ(count(db, "SELECT count(*) FROM documents WHERE path LIKE '%gone.md'"), 0);
  // An empty list is valid and forgets the whole root; the 2 rows left belong to /other.
  EXPECT_EQ(ask({{"action", "finalize"}, {"root", root.string()}, {"paths", Json::array()}}), "true");
  EXPECT_EQ(count(db, "SELECT count(*) FROM documents"), 2);
  EXPECT_EQ(ask({{"action", "finalize"}, {"root", root.string()}, {"paths", "x"}}), "error Invalid paths");
}

TEST_F(ContentIndexTest, ClearEmptiesAndShrinksTheFile) {
  // About six million bytes of text, enough to make the change in file size plain.
  insert_rows(300, "/r", [](int) { return std::string(20'000, 't'); });
  const auto file = app_data() / "workbench.sqlite";
  {
    auto db = database();
    // Moves what is still in the write-ahead log into the main file; without it the size measured
    // next could miss most of the rows.
    ASSERT_TRUE(db.checkpoint(storage::CheckpointMode::Truncate));
  }
  const auto before = fs::file_size(file);
  EXPECT_EQ(ask({{"action", "clear"}}), "true");
  EXPECT_EQ(ask({{"action", "status"}}), R"({"count":0,"roots":[]})");
  // Deleting rows alone leaves free pages inside an SQLite file, so the drop below a tenth shows
  // that the space was given back.
  EXPECT_LT(fs::file_size(file), before / 10);
}

TEST_F(ContentIndexTest, TheActionIsReadFirst) {
  // Actions are matched with their case. A string that names no action is unknown; the cases below
  // are invalid, because no usable string can be read from them.
  EXPECT_EQ(ask({{"action", "LIST"}}), "error Unknown document index action");
  EXPECT_EQ(ask(Json::array({"status"})), "error Invalid action");
  EXPECT_EQ(ask({{"action", ""}}), "error Invalid action");
  EXPECT_EQ(ask({{"action", 3}}), "error Invalid action");
  // The length is given because a plain literal would end at the zero byte: 2 characters, the zero
  // and 4 more make 7.
  EXPECT_EQ(ask({{"action", std::string("st\0atus", 7)}}), "error Invalid action");
  // A scan checks that a root was given before it looks for the folder, so the two mistakes get
  // different messages.
  EXPECT_EQ(ask({{"action", "scan"}}), "error Invalid root");
  EXPECT_EQ(ask({{"action", "scan"}, {"root", (docs() / "none").string()}}), "error No such file or directory (os error 2)");
}

}  // namespace
}  // namespace workbench_test

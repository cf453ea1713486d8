/*
 * Drives the SQLite index storage end to end: opening the file, loading its rows into an
 * `EntryCache`, writing batches, deleting paths, and reading or writing checkpoints. A typical
 * test opens a storage with a `ScopePolicy`, runs one operation, then checks both the in-memory
 * cache and the table, the latter through the `sqlite3` shell, which sees just what was committed.
 * Stored paths are UTF-16 little-endian blobs, which is why raw SQL here spells them in hex. The
 * metadata table links one open to the next: a load compares the stored policy fingerprint and
 * volume identities with the current ones and sweeps rows when they differ.
 */
#include "native_runtime/file_search/index/index_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <random>

#include "native_runtime/file_search/index/index_state.h"
#include "os/path_codec.h"
#include "index_support.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;
using test::sqlite3_cli;

// Each test gets its own temporary home, and no folder or database exists until the test creates
// one or calls `open`.
class IndexDatabase : public ::testing::Test {
 protected:
  fs::path folder() const { return home.data_home() / "PlovArix" / "file-search"; }
  fs::path db() const { return folder() / "index.sqlite"; }
  // Hands back the result unopened so that refusal tests can read the error. Calling it again
  // reuses the same file, which is how tests see what an earlier storage left behind.
  base::Result<IndexStorage> open(ScopePolicy policy = {}, IndexConfig config = {}) {
    return open_index_storage(home.env(), db(), std::move(policy), config);
  }
  std::string cli(std::string_view sql) const { return sqlite3_cli(db(), sql); }
  // Rows written through a storage of the empty policy.
  void write_rows(const std::vector<std::string>& paths) {
    // Uses its own storage and a throwaway `IndexState`, so a caller sees these rows only after
    // loading them. It never calls `load_entry_cache`, so it leaves the stored fingerprint and
    // identities as they were, even though its policy is empty.
    auto storage = open().value();
    std::vector<IndexEntry> batch;
    for (const auto& path : paths) {
      IndexEntry entry;
      entry.path = std::make_shared<const std::string>(path);
      entry.parent = std::make_shared<const std::string>();
      batch.push_back(std::move(entry));
    }
    IndexState state;
    ASSERT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  }
  std::string row_count() const { return cli("SELECT count(*) FROM files"); }

  test_support::TempHome home{"file-search-db"};
  std::atomic<bool> cancel{false};
};

ScopePolicy policy_excluding(std::string_view path, std::vector<PolicyRoot> roots = {}) {
  // The excluded path goes through the codec first because a spec holds encoded path bytes, not
  // plain text. The roots are attached to the finished policy afterwards.
  Spec spec{kSpecVersion, {os::encode_path_bytes(path)}, {}};
  return with_policy_roots(build_scope_policy(spec).value(), std::move(roots));
}

TEST_F(IndexDatabase, OpenCreatesAnOwnerOnlyFolderAndDatabase) {
  ASSERT_FALSE(fs::exists(folder()));
  auto storage = open();
  ASSERT_TRUE(storage.has_value()) << storage.error();
  // The storage reports the resolved path, so the expected value is made canonical too; the
  // temporary home may itself lie behind a link.
  EXPECT_EQ(storage->folder(), fs::canonical(folder()).native());
  EXPECT_EQ(test::file_mode(folder()), 0700u);
  EXPECT_EQ(test::file_mode(db()), 0600u);
  EXPECT_EQ(cli(".tables"), "files     metadata\n");
  // The exact text matters: AUTOINCREMENT keeps ids of deleted rows from being reused, and UNIQUE
  // on `path` is what lets a later write find the existing row.
  EXPECT_EQ(cli("SELECT sql FROM sqlite_master WHERE name='files'"),
            "CREATE TABLE files(id INTEGER PRIMARY KEY AUTOINCREMENT,path BLOB NOT NULL UNIQUE,size INTEGER,"
            "modified INTEGER,seen INTEGER NOT NULL)\n");
  EXPECT_EQ(cli("SELECT key, value FROM metadata"), "schema|1\n");
  EXPECT_EQ(cli("PRAGMA journal_mode"), "wal\n");
  // SQLite gives its log files the database file's mode.
  EXPECT_TRUE(write_checkpoint(*storage, "ntfs:x", Checkpoint{1, 2, 3}).has_value());
  // Both side files exist here because the checkpoint write went through the log and `storage` is
  // still open; SQLite removes them when the last connection closes normally.
  EXPECT_EQ(test::file_mode(fs::path(db().native() + "-wal")), 0600u);
  EXPECT_EQ(test::file_mode(fs::path(db().native() + "-shm")), 0600u);
}

TEST_F(IndexDatabase, OpenTightensAnExistingFolderAndFiles) {
  fs::create_directories(folder());
  // Set explicitly, since the mode given by `create_directories` depends on the process umask.
  fs::permissions(folder(), fs::perms(0755));
  // SQLite takes a zero-byte file as a new, empty database, so this open still has to create the
  // schema besides narrowing the mode.
  std::ofstream(db()).close();
  fs::permissions(db(), fs::perms(0644));
  ASSERT_TRUE(open().has_value());
  EXPECT_EQ(test::file_mode(folder()), 0700u);
  EXPECT_EQ(test::file_mode(db()), 0600u);
}

TEST_F(IndexDatabase, OpenRefusesLinksAndFolders) {
  // Each case puts one wrong kind of object at a path the storage needs: a link or file for the
  // folder, or a link or folder for the database and its side files.
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {"linked folder",
       [&] {
         fs::create_directories(home.outside() / "real");
         fs::create_directories(folder().parent_path());
         fs::create_directory_symlink(home.outside() / "real", folder());
       }},
      {"-shm folder", [&] { fs::create_directories(folder() / "index.sqlite-shm"); }},
      {"-wal folder", [&] { fs::create_directories(folder() / "index.sqlite-wal"); }},
      {"database folder", [&] { fs::create_directories(folder() / "index.sqlite"); }},
      {"linked database",
       [&] {
         fs::create_directories(folder());
         std::ofstream(home.outside() / "db").close();
         fs::create_symlink(home.outside() / "db", db());
       }},
      {"folder is a file",
       [&] {
         fs::create_directories(folder().parent_path());
         std::ofstream(folder()).close();
       }},
  };
  for (const auto& [name, make] : cases) {
    // On a symbolic link, `remove_all` deletes the link and not its target, so `real` outside the
    // home's data folder survives for the check after the loop.
    fs::remove_all(folder());
    make();
    EXPECT_EQ(open().error(), "file-search:storage") << name;
  }
  // Proves that the refusal came before a database was created through the link.
  EXPECT_FALSE(fs::exists(home.outside() / "real" / "index.sqlite"));
}

TEST_F(IndexDatabase, OpenRefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  fs::create_directories(folder());
  // The folder now belongs to an id other than the root user running the test, which alone must be
  // enough for a refusal.
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  EXPECT_EQ(open().error(), "file-search:storage");
}

TEST_F(IndexDatabase, SchemaRow) {
  ASSERT_TRUE(open().has_value());
  // A schema value other than 1 is an error and is left as it is, while a missing row is written
  // again as 1. The next two steps show that difference on the same file.
  cli("UPDATE metadata SET value='7' WHERE key='schema'");
  EXPECT_EQ(open().error(), "file-search:cache-version");
  cli("DELETE FROM metadata WHERE key='schema'");
  EXPECT_TRUE(open().has_value());
  EXPECT_EQ(cli("SELECT value FROM metadata WHERE key='schema'"), "1\n");
}

TEST_F(IndexDatabase, FirstLoadSweepsAnEmptyTableAndStoresFingerprintAndIdentities) {
  // The load has no rows to read, yet it must still record the scope it ran with; otherwise the
  // next load would treat the scope as changed.
  const ScopePolicy policy = policy_excluding("/tmp", {{"/", "volume:1"}});
  auto storage = open(policy).value();
  EntryCache cache;
  const std::vector<std::string> roots{"/"};
  EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).value(), 0u);
  EXPECT_EQ(cli("SELECT value FROM metadata WHERE key='scope-policy-fingerprint'"),
            "\"" + policy_fingerprint(policy) + "\"\n");
  // Identities are a JSON list of pairs, each a path as a list of bytes and its key. "/" is
  // U+002F, so its two little-endian bytes are 47 and 0.
  EXPECT_EQ(cli("SELECT value FROM metadata WHERE key='volume-identities'"), "[[[47,0],\"volume:1\"]]\n");
}

TEST_F(IndexDatabase, DamagedMetadataFailsTheLoad) {
  ASSERT_TRUE(open().has_value());
  const std::vector<std::pair<std::string, std::string>> cases{
      {"scope-policy-fingerprint", "printf('\"%s\"', hex(zeroblob(1048576)))"},
      {"scope-policy-fingerprint", "'not json'"},
      {"scope-policy-fingerprint", "'1'"},
      {"volume-identities", "'[[[47,0]]]'"},
      {"volume-identities", "'[[[256],\"k\"]]'"},
      {"volume-identities", "'[[[1.5],\"k\"]]'"},
      {"volume-identities", "'{}'"},
  };
  for (const auto& [key, value] : cases) {
    // The schema row stays, so that `open` succeeds and the failure comes from the load.
    cli("DELETE FROM metadata WHERE key<>'schema'");
    cli("INSERT INTO metadata VALUES('" + key + "'," + value + ")");
    auto storage = open().value();
    EntryCache cache;
    EXPECT_EQ(load_entry_cache(storage, {}, cancel, cache).error(), "file-search:cache") << key << " " << value;
  }
  cli("DELETE FROM metadata WHERE key<>'schema'");
  // Extra whitespace inside valid JSON is accepted, so the checks above depend on the parsed shape
  // and not on the exact text. The absent fingerprint is no error either.
  cli("INSERT INTO metadata VALUES('volume-identities', ' [ [ [47 , 0] , \"k\" ] ] ')");
  auto storage = open().value();
  EntryCache cache;
  EXPECT_TRUE(load_entry_cache(storage, {}, cancel, cache).has_value());
}

TEST_F(IndexDatabase, UnchangedScopeDeletesNothing) {
  const ScopePolicy policy = policy_excluding("/r/skip", {{"/r", "volume:1"}});
  const std::vector<std::string> roots{"/r"};
  {
    auto storage = open(policy).value();
    EntryCache cache;
    ASSERT_TRUE(load_entry_cache(storage, roots, cancel, cache).has_value());
  }
  write_rows({"/r/keep.txt", "/r/skip/x.txt"});
  auto storage = open(policy).value();
  // Attached before the load so that it records the statements the load runs.
  test::StatementLog log(storage.connection());
  EntryCache cache;
  // The excluded row is left out of the cache but stays in the table: exclusion is applied on each
  // load, while deletion waits for a change of scope. Hence 1 entry and 2 rows.
  EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).value(), 1u);
  EXPECT_EQ(row_count(), "2\n");
  EXPECT_EQ(log.per_transaction("DELETE FROM files WHERE id=?1"), std::vector<int>{});
}

TEST_F(IndexDatabase, ChangedPolicySweepsExcludedRowsAndSkipsOthers) {
  const std::vector<PolicyRoot> policy_roots{{"/r", "volume:1"}};
  // Besides two ordinary files, the rows cover a relative path, a path outside the roots, one with
  // a ".." step, one ending in a slash, and the excluded folder itself.
  write_rows({"/r/keep.txt", "/r/skip/x.txt", "rel/x.txt", "/other/y.txt", "/r/../z.txt", "/r/", "/r/skip"});
  // A row under the index's own folder, spelled by its canonical path as the storage reports it.
  // With it the table holds 8 rows.
  const std::string own = fs::canonical(folder()).native() + "/stray.txt";
  write_rows({own});
  const std::vector<std::string> roots{"/r", folder().native()};
  {
    // Unknown identities count as changed roots: nothing is under "/x".
    auto storage = open(with_policy_roots(ScopePolicy{}, {{"/x", "volume:1"}})).value();
    EntryCache cache;
    // The three loaded are keep.txt, skip/x.txt and skip. The relative, outside, ".." and
    // trailing-slash rows are skipped but kept, so 8 rows become 7.
    EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).value(), 3u);  // the index's own folder is swept
    EXPECT_EQ(row_count(), "7\n");
  }
  {
    auto storage = open(with_policy_roots(ScopePolicy{}, policy_roots)).value();
    EntryCache cache;
    // "/r" had no stored identity, so all five rows that begin with it go, including "/r/../z.txt"
    // and "/r/". The relative row and the one under "/other" remain.
    EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).value(), 0u);  // a new root's rows are swept
    EXPECT_EQ(row_count(), "2\n");
  }
  // Puts the five swept rows back, making 7 again. The identity of "/r" is now known, so the next
  // load differs only in its policy.
  write_rows({"/r/keep.txt", "/r/skip/x.txt", "/r/../z.txt", "/r/", "/r/skip"});
  auto storage = open(policy_excluding("/r/skip", policy_roots)).value();
  EntryCache cache;
  // Sweeps the excluded folder and the file below it, 7 to 5. Of the rest, keep.txt alone is
  // loadable; the other four are skipped without being deleted.
  EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).value(), 1u);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(*cache.entry(0).path, "/r/keep.txt");
  // An entry read from the table has not been confirmed by a scan, so the flag starts out false.
  EXPECT_FALSE(cache.entry(0).scanned);
  EXPECT_EQ(row_count(), "5\n");
  // The blobs are "/r/skip/x.txt" and "/r/skip".
  EXPECT_EQ(cli("SELECT count(*) FROM files WHERE path IN (x'2F0072002F0073006B00690070002F0078002E00740078007400', "
                "x'2F0072002F0073006B0069007000')"),
            "0\n");
}

TEST_F(IndexDatabase, ChangedRootKeySweepsItsRows) {
  const std::vector<std::string> roots{"/r", "/s"};
  // Loads the same two roots each time and varies only the key of "/r", so a difference in the
  // counts comes from that key.
  const auto load_with = [&](std::string_view r_key) {
    auto storage = open(with_policy_roots(ScopePolicy{}, {{"/r", std::string(r_key)}, {"/s", "volume:2"}})).value();
    EntryCache cache;
    return load_entry_cache(storage, roots, cancel, cache).value();
  };
  EXPECT_EQ(load_with("volume:1"), 0u);
  write_rows({"/r/a.txt", "/s/b.txt"});
  EXPECT_EQ(load_with("volume:1"), 2u);
  // The changed key means "/r" may now be another volume, so its cached row cannot be relied on
  // and is deleted. "/s" kept its key, and its row is loaded.
  EXPECT_EQ(load_with("volume:3"), 1u);
  EXPECT_EQ(cli("SELECT count(*) FROM files WHERE path=x'2F0073002F0062002E00740078007400'"), "1\n");
  EXPECT_EQ(row_count(), "1\n");
  // The new key replaces the old one after the sweep. 114 and 115 are the codes of "r" and "s",
  // each followed by a zero high byte.
  EXPECT_EQ(cli("SELECT value FROM metadata WHERE key='volume-identities'"),
            "[[[47,0,114,0],\"volume:3\"],[[47,0,115,0],\"volume:2\"]]\n");
}

TEST_F(IndexDatabase, LoadReadsStoredValues) {
  ASSERT_TRUE(open().has_value());
  // The unit FF DC is 0xDCFF, an unpaired surrogate carrying the raw byte 0xFF, so the first blob
  // stands for "/a/\xFF.PDF".
  cli("INSERT INTO files(path,size,modified,seen) VALUES(x'2F0061002F00FFDC2E00500044004600',-4,NULL,0),"
      "(x'2F0061002F0062002E00740078007400', 7, 9, 0)");
  auto storage = open().value();
  EntryCache cache;
  const std::vector<std::string> roots{"/a"};
  EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).value(), 2u);
  const IndexEntry& odd = cache.entry(*cache.find_path("/a/\xFF.PDF"));
  // A negative size cannot be held in the unsigned field, so it loads as absent instead of failing
  // the load; a NULL time does the same.
  EXPECT_EQ(odd.size, std::nullopt);
  EXPECT_EQ(odd.modified, std::nullopt);
  // The lookup above needs the raw byte, but the name is display text, in which the invalid byte
  // becomes U+FFFD. The extension is lowercased.
  EXPECT_EQ(odd.name, "\xEF\xBF\xBD.PDF");
  EXPECT_EQ(odd.extension, "pdf");
  EXPECT_EQ(*odd.parent, "/a");
  EXPECT_EQ(odd.id, 1);
  const IndexEntry& plain = cache.entry(*cache.find_path("/a/b.txt"));
  EXPECT_EQ(plain.size, 7u);
  EXPECT_EQ(plain.modified, 9u);
}

// Two blobs can stand for one path: "é" as its UTF-16 unit and as the two
// bytes of its UTF-8 form carried as unpaired surrogates. The cache keeps one
// entry for the path, whichever of the two rows comes first.
TEST_F(IndexDatabase, BlobsThatDecodeToOnePathLeaveOneEntry) {
  for (const bool surrogates_first : {false, true}) {
    SCOPED_TRACE(surrogates_first);
    fs::remove_all(folder());
    ASSERT_TRUE(open().has_value());
    // The first blob holds the unit 0x00E9; the second holds 0xDCC3 and 0xDCA9, which carry the
    // bytes C3 A9. As blobs they differ, so the UNIQUE constraint lets both in.
    const std::string unit = "x'2F0061002F00E900'";
    const std::string bytes = "x'2F0061002F00C3DCA9DC'";
    cli("INSERT INTO files(path,size,modified,seen) VALUES(x'2F0061002F0062002E00740078007400',1,1,0),(" +
        (surrogates_first ? bytes : unit) + ",2,2,0),(" + (surrogates_first ? unit : bytes) +
        ",3,3,0),(x'2F0061002F0063002E00740078007400',4,4,0)");
    auto storage = open().value();
    EntryCache cache;
    const std::vector<std::string> roots{"/a"};
    // The return value counts rows read, so the pair counts twice here: 4 rows but 3 entries.
    EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).value(), 4u);
    ASSERT_EQ(cache.size(), 3u);
    const auto e = cache.find_path("/a/\xC3\xA9");
    ASSERT_TRUE(e.has_value());
    // In both orders the entry has the id and size of the later row, 3. Id 2 must no longer
    // resolve, or a lookup by id would reach an entry that belongs to another row.
    EXPECT_EQ(cache.id(*e), 3);
    EXPECT_EQ(cache.size_of(*e), 3u);
    EXPECT_FALSE(cache.find_id(2).has_value());
    for (const std::int64_t id : {1, 3, 4}) EXPECT_TRUE(cache.find_id(id).has_value()) << id;
    EXPECT_TRUE(cache.find_path("/a/b.txt").has_value());
    EXPECT_TRUE(cache.find_path("/a/c.txt").has_value());
    // The replaced entry must not be counted twice: two "txt" files and one name without an
    // extension.
    EXPECT_EQ(cache.extension_counts().at("txt"), 2u);
    EXPECT_EQ(cache.extension_counts().at(""), 1u);
  }
}

// Every stored blob comes back as the path the codec gives it, its name as
// display text, whatever units it holds.
TEST_F(IndexDatabase, LoadDecodesEveryBlobAsTheCodecDoes) {
  ASSERT_TRUE(open().has_value());
  // The fixed seed gives the same rows on each run, since the standard fixes the output of this
  // generator.
  std::mt19937 random(7);
  // The pool mixes plain units with edge cases: 0x7FF and 0x800 lie on either side of the step
  // from two to three UTF-8 bytes, 0xD83D and 0xDE00 form a valid pair, and 0xDCC3 with 0xDCA9
  // carries the bytes of "é". There is no slash, so the parent is "/r" in each row.
  const std::vector<char16_t> pool{u'a', u'.', u'Z', 0x00E9, 0x4E2D, 0x7FF, 0x800, 0xFFFD, 0xD83D, 0xDE00, 0xDC80,
                                   0xDCFF, 0xDCC3, 0xDCA9, 0xD800, 0xDBFF, 0xDFFF};
  std::vector<std::string> blobs;
  std::string values;
  for (int row = 0; row < 400; ++row) {
    std::u16string units = u"/r/";
    const int length = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < length; ++k) units += pool[random() % pool.size()];
    std::string blob;
    for (const char16_t u : units) {
      // Low byte first, the order in which paths are stored.
      blob += static_cast<char>(u & 0xFF);
      blob += static_cast<char>(u >> 8);
    }
    blobs.push_back(blob);
    std::string hex;
    for (const unsigned char b : blob) hex += fmt::format("{:02X}", b);
    values += fmt::format("{}(x'{}',{},0,0)", values.empty() ? "" : ",", hex, row);
  }
  // Short random names can repeat, and one repeat would break the UNIQUE constraint and lose the
  // whole statement. IGNORE drops the repeat, and the loop below still finds its path.
  cli("INSERT OR IGNORE INTO files(path,size,modified,seen) VALUES" + values);
  auto storage = open().value();
  EntryCache cache;
  const std::vector<std::string> roots{"/r"};
  ASSERT_TRUE(load_entry_cache(storage, roots, cancel, cache).has_value());
  for (const auto& blob : blobs) {
    const std::string path = os::decode_path_bytes(blob).value();
    const auto found = cache.find_path(path);
    ASSERT_TRUE(found.has_value()) << path;
    // `substr(3)` removes "/r/", leaving the bare name.
    EXPECT_EQ(cache.name(*found), os::path_display_text(path.substr(3)));
    EXPECT_EQ(cache.parent(*found), "/r");
  }
}

TEST_F(IndexDatabase, DamagedRowsFailTheLoad) {
  const std::vector<std::string> rows{
      "(x'2F0061', 1, 1, 0)",                                // odd length
      "(zeroblob(65538), 1, 1, 0)",                          // above 65,536 bytes
      "(x'2F0061002F006200', 'big', 1, 0)",                  // a size that is no integer
  };
  const std::vector<std::string> roots{"/"};
  for (const auto& row : rows) {
    fs::remove_all(folder());
    ASSERT_TRUE(open().has_value());
    cli("INSERT INTO files(path,size,modified,seen) VALUES" + row);
    auto storage = open().value();
    EntryCache cache;
    EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).error(), "file-search:cache") << row;
  }
}

TEST_F(IndexDatabase, LoadHonoursCancelAndTheEntryLimit) {
  write_rows({"/elsewhere/x"});  // skipped rows do not count
  std::vector<std::string> paths;
  // f0 to f10 make 11 entries, one above the first limit and exactly the second.
  for (int i = 0; i < 11; ++i) paths.push_back("/r/f" + std::to_string(i));
  write_rows(paths);
  const std::vector<std::string> roots{"/r"};
  {
    auto storage = open({}, IndexConfig{10}).value();
    EntryCache cache;
    EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).error(), "file-search:index-limit");
    // The first ten stay in the cache when the eleventh is refused, so the caller is left with a
    // partial cache along with the error.
    EXPECT_EQ(cache.size(), 10u);
  }
  {
    auto storage = open({}, IndexConfig{11}).value();
    EntryCache cache;
    EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).value(), 11u);
  }
  // Comes last because the loads above share this flag.
  cancel = true;
  auto storage = open().value();
  EntryCache cache;
  EXPECT_EQ(load_entry_cache(storage, roots, cancel, cache).error(), "file-search:cancelled");
}

TEST_F(IndexDatabase, TransactionKeepsIdsAndStoresSizesInRange) {
  auto storage = open().value();
  IndexState state;
  std::vector<IndexEntry> batch{test::scanned_entry("/r/a.txt", 5, 6), test::scanned_entry("/r/b.txt")};
  ASSERT_TRUE(index_transaction(batch, storage, state, 1700000000).has_value());
  // A successful call empties the batch, so the vector can be filled again without a clear.
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(state.cache.entry(*state.cache.find_path("/r/a.txt")).id, 1);
  // The size is 2^63, one above the largest SQLite integer, and is stored as NULL. The time is
  // 2^63 - 1, the largest that fits, and is stored as it is.
  batch = {test::scanned_entry("/r/a.txt", 9223372036854775808ull, 9223372036854775807ull)};
  ASSERT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  // Row 1 keeps its id through the second write, so that write updates the row instead of
  // replacing it. Its `seen` becomes the 0 passed last, while row 2 keeps the value of the first
  // transaction.
  EXPECT_EQ(cli("SELECT id, size IS NULL, modified, seen FROM files ORDER BY id"),
            "1|1|9223372036854775807|0\n2|0|100|1700000000\n");
  const IndexEntry& cached = state.cache.entry(*state.cache.find_path("/r/a.txt"));
  EXPECT_EQ(cached.id, 1);
  EXPECT_EQ(cached.size, 9223372036854775808ull);  // the cache keeps what the scan saw
}

TEST_F(IndexDatabase, TransactionRaisesTheGenerationOnlyForChanges) {
  auto storage = open().value();
  IndexState state;
  std::vector<IndexEntry> batch{test::scanned_entry("/r/a.txt")};
  ASSERT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  // Read after the first insert, so that the later checks measure only what rewriting the entry
  // does.
  const auto generation = state.cache.generation();
  batch = {test::scanned_entry("/r/a.txt")};
  ASSERT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  EXPECT_EQ(state.cache.generation(), generation);
  IndexEntry confirmed = test::scanned_entry("/r/a.txt");
  // `scanned` has no column in the table, yet a change in it alone counts as a change of the cache
  // and raises the generation by one.
  confirmed.scanned = false;
  batch = {confirmed};
  ASSERT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  EXPECT_EQ(state.cache.generation(), generation + 1);
}

TEST_F(IndexDatabase, TransactionCommitsInFullBeforeTheLimit) {
  auto storage = open({}, IndexConfig{10}).value();
  IndexState state;
  std::vector<IndexEntry> batch;
  for (int i = 0; i < 10; ++i) batch.push_back(test::scanned_entry("/r/f" + std::to_string(i)));
  ASSERT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  // The new path sits between two updates, to show where the cache stops: f0 is applied, the new
  // entry would be the eleventh, and f1 is not reached.
  batch = {test::scanned_entry("/r/f0", 2), test::scanned_entry("/r/new"), test::scanned_entry("/r/f1", 2)};
  EXPECT_EQ(index_transaction(batch, storage, state, 0).error(), "file-search:index-limit");
  // All three rows were committed before the cache refused one, so the table may run ahead of the
  // cache after this error: 11 rows against 10 entries.
  EXPECT_EQ(row_count(), "11\n");
  EXPECT_EQ(state.cache.size(), 10u);
  EXPECT_EQ(state.cache.entry(*state.cache.find_path("/r/f0")).size, 2u);
  EXPECT_EQ(state.cache.entry(*state.cache.find_path("/r/f1")).size, 1u);
  // A full cache still accepts an update of an entry it already holds, because the number of
  // entries does not grow.
  batch = {test::scanned_entry("/r/f2", 3)};
  EXPECT_TRUE(index_transaction(batch, storage, state, 0).has_value());
}

TEST_F(IndexDatabase, EmptyBatchesRunNoTransaction) {
  auto storage = open().value();
  IndexState state;
  // Listening begins after the open, whose own statements would otherwise appear in the log.
  test::StatementLog log(storage.connection());
  std::vector<IndexEntry> batch;
  EXPECT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  EXPECT_TRUE(delete_paths(storage, {}).has_value());
  EXPECT_TRUE(log.statements().empty());
}

TEST_F(IndexDatabase, FailedRowWriteRollsBackTheBatch) {
  auto storage = open().value();
  IndexState state;
  // The first row of the batch is written before the trigger refuses the second, so an empty table
  // shows that the whole batch was undone.
  cli("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.size = 13 BEGIN SELECT RAISE(ABORT, 'no'); END");
  std::vector<IndexEntry> batch{test::scanned_entry("/r/a"), test::scanned_entry("/r/b", 13)};
  EXPECT_EQ(index_transaction(batch, storage, state, 0).error(), "file-search:storage");
  // The cache takes the batch only once the transaction has succeeded, so it never shows rows the
  // table lacks.
  EXPECT_EQ(state.cache.size(), 0u);
  EXPECT_EQ(row_count(), "0\n");
  // Autocommit is back on only when no transaction is open; one left open would make the next
  // BEGIN fail.
  EXPECT_TRUE(storage.connection().autocommit());
  batch = {test::scanned_entry("/r/a")};
  EXPECT_TRUE(index_transaction(batch, storage, state, 0).has_value());
}

// A deferred foreign key makes COMMIT fail and leaves the transaction open.
void make_commit_fail_on(SqlConnection& connection, std::string_view trigger) {
  ASSERT_TRUE(connection
                  .execute_batch(std::string("PRAGMA foreign_keys=ON;"
                                             "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                                             "CREATE TABLE child(parent_id INTEGER REFERENCES parent(id) "
                                             "DEFERRABLE INITIALLY DEFERRED);") +
                                 std::string(trigger))
                  .has_value());
}

TEST_F(IndexDatabase, FailedCommitIsRolledBackSoLaterTransactionsRun) {
  auto storage = open().value();
  IndexState state;
  // Only a row of size 13 breaks the commit, so the second batch can succeed with the trigger
  // still in place.
  make_commit_fail_on(storage.connection(),
                      "CREATE TRIGGER orphan AFTER INSERT ON files WHEN NEW.size = 13 "
                      "BEGIN INSERT INTO child VALUES(99); END;");
  std::vector<IndexEntry> batch{test::scanned_entry("/r/a", 13)};
  EXPECT_EQ(index_transaction(batch, storage, state, 0).error(), "file-search:storage");
  EXPECT_TRUE(storage.connection().autocommit());
  EXPECT_EQ(state.cache.size(), 0u);
  batch = {test::scanned_entry("/r/b")};
  EXPECT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  EXPECT_EQ(row_count(), "1\n");
}

TEST_F(IndexDatabase, FailedSweepCommitIsRolledBackAndSweptAgainLater) {
  write_rows({"/r/skip/x"});
  {
    auto storage = open(policy_excluding("/r/skip")).value();
    make_commit_fail_on(storage.connection(),
                        "CREATE TRIGGER orphan AFTER DELETE ON files BEGIN INSERT INTO child VALUES(99); END;");
    EntryCache cache;
    EXPECT_EQ(load_entry_cache(storage, {}, cancel, cache).error(), "file-search:storage");
    EXPECT_TRUE(storage.connection().autocommit());
    // The fingerprint is written in the same transaction as the deletes and is undone with them.
    // Were it kept, the next load would find the scope unchanged and leave the excluded row in the
    // table.
    EXPECT_EQ(cli("SELECT count(*) FROM metadata WHERE key='scope-policy-fingerprint'"), "0\n");
  }
  // The trigger is part of the file's schema and outlives the storage that created it.
  cli("DROP TRIGGER orphan");
  auto storage = open(policy_excluding("/r/skip")).value();
  EntryCache cache;
  EXPECT_TRUE(load_entry_cache(storage, {}, cancel, cache).has_value());
  EXPECT_EQ(row_count(), "0\n");
}

TEST_F(IndexDatabase, DeletePathsDeletesInOneTransaction) {
  write_rows({"/r/a", "/r/b", "/r/c"});
  auto storage = open().value();
  test::StatementLog log(storage.connection());
  EXPECT_TRUE(delete_paths(storage, test::shared_paths({"/r/a", "/r/missing", "/r/c"})).has_value());
  // One transaction ran the delete three times; the path with no row is still tried and is not an
  // error. The row left is "/r/b", with id 2.
  EXPECT_EQ(log.per_transaction("DELETE FROM files WHERE path=?1"), std::vector<int>{3});
  EXPECT_EQ(cli("SELECT id FROM files"), "2\n");
}

TEST_F(IndexDatabase, CheckpointsAreStoredAsCompactJson) {
  auto storage = open().value();
  ASSERT_TRUE(write_checkpoint(storage, "ntfs:C", Checkpoint{305419896, std::nullopt, -5}).has_value());
  EXPECT_EQ(cli("SELECT value FROM metadata WHERE key='ntfs:C'"),
            "{\"serial\":305419896,\"journal_id\":null,\"next_usn\":-5}\n");
  EXPECT_EQ(read_checkpoint(storage, "ntfs:C").value(), (Checkpoint{305419896, std::nullopt, -5}));
  // A key that was never written is a success with no value, unlike damaged text, which is an
  // error.
  EXPECT_EQ(read_checkpoint(storage, "ntfs:D").value(), std::nullopt);

  // An array is positional and needs exactly three items. An object may list its fields in any
  // order, with unknown ones ignored and all but `serial` optional. A repeated field, a serial
  // above 32 bits or text after the value is refused; no expected checkpoint means the read must
  // fail.
  const std::vector<std::pair<std::string, std::optional<Checkpoint>>> cases{
      {"[7,1,2]", Checkpoint{7, 1, 2}},
      {" {\"next_usn\":3,\"serial\":1,\"extra\":[1]} ", Checkpoint{1, std::nullopt, 3}},
      {"{\"serial\":4294967295,\"journal_id\":18446744073709551615}",
       Checkpoint{4294967295u, 18446744073709551615ull, std::nullopt}},
      {"{\"serial\":1,\"serial\":1}", std::nullopt},
      {"{\"journal_id\":1}", std::nullopt},
      {"{\"serial\":4294967296}", std::nullopt},
      {"[7,1]", std::nullopt},
      {"[7,1,2,3]", std::nullopt},
      {"{\"serial\":1} x", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Written around `write_checkpoint`, which takes a `Checkpoint` and so cannot produce these
    // texts.
    const SqlValue values[] = {std::string("ntfs:E"), text};
    ASSERT_TRUE(bind_sql_params(storage.connection(),
                                "INSERT INTO metadata(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                                "value=excluded.value",
                                values)
                    .has_value());
    auto read = read_checkpoint(storage, "ntfs:E");
    if (expected)
      EXPECT_EQ(read.value(), expected) << text;
    else
      EXPECT_EQ(read.error(), "file-search:cache") << text;
  }
}

TEST_F(IndexDatabase, CheckpointWalTruncatesTheLog) {
  auto storage = open().value();
  IndexState state;
  std::vector<IndexEntry> batch{test::scanned_entry("/r/a")};
  ASSERT_TRUE(index_transaction(batch, storage, state, 0).has_value());
  const fs::path wal = db().native() + "-wal";
  // Makes sure there is something to truncate, or the zero size below would prove nothing.
  ASSERT_GT(fs::file_size(wal), 0u);
  EXPECT_TRUE(checkpoint_wal(storage).has_value());
  // The file remains at length zero because the storage is still open.
  EXPECT_EQ(fs::file_size(wal), 0u);
}

TEST(BindSqlParams, RequiresTheRightCountAndNoRows) {
  test_support::TempHome home{"bind-params"};
  auto connection = SqlConnection::open(home.tmp() / "t.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  ASSERT_TRUE(connection.execute_batch("CREATE TABLE t(a, b)").has_value());
  const SqlValue two[] = {std::int64_t{1}, SqlBlob{"\x01\x02"}};
  EXPECT_TRUE(bind_sql_params(connection, "INSERT INTO t VALUES(?1, ?2)", two).has_value());
  const SqlValue one[] = {std::int64_t{1}};
  // SQLite itself would treat the unbound second parameter as NULL and insert the row, so the
  // count has to be checked before the statement runs.
  EXPECT_FALSE(bind_sql_params(connection, "INSERT INTO t VALUES(?1, ?2)", one).has_value());
  // The parameter count is right here and the table has a row, so returning a row is what makes
  // the call fail.
  EXPECT_FALSE(bind_sql_params(connection, "SELECT a FROM t", {}).has_value());
  // A single line also shows that the refused insert wrote nothing.
  EXPECT_EQ(sqlite3_cli(home.tmp() / "t.sqlite", "SELECT a, hex(b) FROM t"), "1|0102\n");
}

}  // namespace
}  // namespace native_runtime::file_search

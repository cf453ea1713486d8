/*
 * Checks the asset table generator from both ends. Some tests take the tables the build made from
 * the fixture folder and compare them with keys, bytes and hashes worked out again here from the
 * files on disk. Others call the generator's steps directly with small inputs: script extraction,
 * perfect hashing, compression and source writing. The hashes are computed with OpenSSL in this
 * code, so the generator is not checked against itself.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <set>

#include "app/context/assets.h"
#include "fixture.h"
#include "tools/asset-table/builder.h"

namespace {

using app::context::AssetStore;
using app::context::CspHashEntry;

// Builds a CSP hash source. The 32-byte digest becomes 44 base64 characters, and EVP_EncodeBlock
// adds a NUL, so 45 bytes go into the 64-byte buffer. Its return value leaves the NUL out, which
// is why the string is cut at n.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64] = {};
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)) + "'";
}

// Directory iteration has no defined order, so the keys are sorted before they are compared.
// generic_string keeps forward slashes, as the table keys have.
std::vector<std::string> fixture_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture::folder())) {
    if (entry.is_regular_file()) keys.push_back("/" + entry.path().lexically_relative(fixture::folder()).generic_string());
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> sources(std::span<const CspHashEntry> hashes) {
  std::vector<std::string> out;
  for (const auto& h : hashes) out.emplace_back(h.source);
  return out;
}

TEST(AssetTableGenerator, OneKeyPerFileAndEveryStreamDecodesToTheFileBytes) {
  const auto front_end = app::context::test_fixture::embedded_front_end();
  const AssetStore store(front_end);
  const auto keys = fixture_keys();

  // Slots lie in hash order, so their keys are sorted too. Comparing whole vectors also catches an
  // extra, missing or repeated key.
  std::vector<std::string> table_keys;
  for (const auto& slot : front_end.assets.slots) table_keys.emplace_back(slot.key);
  std::sort(table_keys.begin(), table_keys.end());
  EXPECT_EQ(table_keys, keys);
  EXPECT_EQ(front_end.assets.displacements.size(), base::bucket_count_for(keys.size()));

  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto* entry = front_end.assets.find(key);
    ASSERT_NE(entry, nullptr);
    // Stream header: window bits 22 is the bit 1 followed by the 3-bit value 5.
    ASSERT_FALSE(entry->data.empty());
    // The low four bits are 1 + 5 * 2 = 11, which is 0x0B. The mask drops the higher bits, which
    // belong to what follows in the stream.
    EXPECT_EQ(static_cast<unsigned char>(entry->data[0]) & 0x0F, 0x0B);
    const auto bytes = store.lookup_asset(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), fixture::file_bytes(key));
  }
}

TEST(AssetTableGenerator, MissesNeedAnExactKey) {
  const AssetStore store(app::context::test_fixture::embedded_front_end());
  // Lookup neither folds case nor adds or strips slashes, and it does not map "/" to the index
  // page.
  for (const char* key : {"/Index.html", "index.html", "/index.html/", "/index.htm", "", "/"}) {
    EXPECT_FALSE(store.lookup_asset(key).has_value()) << key;
  }
  // The explicit length of 13 keeps the NUL after the 12 characters of the path inside the key.
  // Without it the view would stop at the NUL and ask for "/assets/x.js" itself.
  EXPECT_FALSE(store.lookup_asset(std::string_view("/assets/x.js\0", 13)).has_value());
}

TEST(AssetTableGenerator, GlobalHashesAreOnePerScriptFileSortedAndUnique) {
  const auto front_end = app::context::test_fixture::embedded_front_end();
  // A set gives the order and uniqueness that the generated list must have.
  std::set<std::string> expected;
  for (const auto& key : fixture_keys()) {
    if (key.ends_with(".js") || key.ends_with(".mjs")) expected.insert(sha256_source(fixture::file_bytes(key)));
  }
  // x.js and copy-of-x.js have the same bytes: one entry.
  ASSERT_EQ(expected.size(), 2u);
  const auto global = sources(front_end.global_script_hashes);
  EXPECT_EQ(global, std::vector<std::string>(expected.begin(), expected.end()));
  for (const auto& h : front_end.global_script_hashes) {
    EXPECT_EQ(h.kind, app::context::CspHashKind::Script);
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53. As 32 bytes leave a remainder of 2 when divided by 3, the base64 ends in exactly one
    // "=".
    EXPECT_EQ(h.source.size(), 53u);
    EXPECT_TRUE(h.source.starts_with("'sha256-") && h.source.ends_with("='"));
  }
}

TEST(AssetTableGenerator, PageHashesFollowDocumentOrderAndEveryPageHasAnEntry) {
  const auto front_end = app::context::test_fixture::embedded_front_end();
  ASSERT_EQ(front_end.page_script_hashes.slots.size(), 4u);

  // The hash covers the exact body of the element: the third script keeps the newlines on both
  // sides, and trimming them would give a different hash.
  const auto* index = front_end.page_script_hashes.find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(sources(index->hashes),
            (std::vector<std::string>{sha256_source("first();"), sha256_source("second();"),
                                      sha256_source("\nthird();\n")}));

  // A page without inline scripts has an entry with an empty list, while a file that is not a
  // page, such as the script looked up below, has no entry.
  for (const char* page : {"/file-search.html", "/screenshot.html"}) {
    const auto* entry = front_end.page_script_hashes.find(page);
    ASSERT_NE(entry, nullptr) << page;
    EXPECT_TRUE(entry->hashes.empty()) << page;
  }
  const auto* docs = front_end.page_script_hashes.find("/docs/index.html");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(sources(docs->hashes), std::vector<std::string>{sha256_source("docs();")});
  EXPECT_EQ(front_end.page_script_hashes.find("/assets/x.js"), nullptr);
  EXPECT_EQ(front_end.page_script_hashes.hash_key, front_end.assets.hash_key);
}

TEST(AssetTableGenerator, CspHashesForPageAreGlobalThenThePagesOwn) {
  const auto front_end = app::context::test_fixture::embedded_front_end();
  const AssetStore store(front_end);
  auto expected = sources(front_end.global_script_hashes);
  const auto* index = front_end.page_script_hashes.find("/index.html");
  for (const auto& h : index->hashes) expected.emplace_back(h.source);
  EXPECT_EQ(sources(store.csp_hashes_for_page("/index.html")), expected);
  EXPECT_EQ(sources(store.csp_hashes_for_page("/screenshot.html")), sources(front_end.global_script_hashes));
  // An unknown page is not an error: it gets the global hashes alone, the same as a page with no
  // inline scripts.
  EXPECT_EQ(sources(store.csp_hashes_for_page("/not-a-page.html")), sources(front_end.global_script_hashes));
}

TEST(AssetTableGenerator, InlineScriptsAreTheBodiesOfScriptElementsWithoutSrc) {
  struct Case {
    std::string html;
    std::vector<std::string> bodies;
  };
  // A script with src is skipped, but data-src does not count as src. A ">" inside a quoted
  // attribute does not end the tag, comments are ignored, and tag names match in either case. An
  // empty element still yields an empty body. A missing end tag makes the body run to the end of
  // the text, while a start tag that never closes yields nothing.
  const std::vector<Case> cases = {
      {"<p>no scripts</p>", {}},
      {"<script>a()</script><script src=x.js>ignored()</script>", {"a()"}},
      {"<script type=\"module\" data-x='1 > 0'>b()</script>", {"b()"}},
      {"<!-- <script>hidden()</script> --><script>c()</script>", {"c()"}},
      {"<Script>d()</SCRIPT ><script></script>", {"d()", ""}},
      {"<scripts>not a script</scripts><script data-src=\"x\">e()</script>", {"e()"}},
      {"<script>if (a < b) f(\"</scr\" + \"ipt>\")</script>", {"if (a < b) f(\"</scr\" + \"ipt>\")"}},
      {"<script>unterminated()", {"unterminated()"}},
      {"<script", {}},
  };
  for (const auto& c : cases) {
    const auto found = asset_table::inline_scripts(c.html);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), c.bodies) << c.html;
  }
}

TEST(AssetTableGenerator, PerfectHashPlacesEveryKeyInItsOwnSlot) {
  std::vector<std::string> keys;
  // The factor spreads the numbers so that the keys differ in length and digits, unlike a plain
  // run from 0 to 601.
  for (int i = 0; i < 602; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
  const auto layout = asset_table::build_perfect_hash(keys);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(layout->displacements.size(), 121u);

  std::vector<app::context::AssetEntry> slots(keys.size());
  // slot_keys[s] is the index of the key that belongs in slot s, so the slots are filled by going
  // from slot to key.
  for (std::size_t s = 0; s < keys.size(); ++s) slots[s].key = keys[layout->slot_keys[s]];
  const app::context::AssetTable table{layout->hash_key, layout->displacements, slots};
  for (const auto& key : keys) {
    const auto* found = table.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->key, key);
    // A perfect hash sends an absent key to some slot as well. Only a comparison with the key
    // stored there can turn that into null.
    EXPECT_EQ(table.find(key + "x"), nullptr);
  }
  // The same keys give the same layout.
  const auto again = asset_table::build_perfect_hash(keys);
  // A repeatable layout keeps the generated tables the same from one build to the next when the
  // keys do not change.
  EXPECT_EQ(again->hash_key, layout->hash_key);
  EXPECT_EQ(again->slot_keys, layout->slot_keys);
}

TEST(AssetTableGenerator, PerfectHashEdgeCases) {
  // Equal keys hash alike whatever the hash key is, so no layout could separate them. The error
  // names the repeated key.
  EXPECT_EQ(asset_table::build_perfect_hash(std::vector<std::string>{"/a", "/b", "/a"}).error(), "duplicate key /a");
  const auto empty = asset_table::build_perfect_hash(std::vector<std::string>{});
  ASSERT_TRUE(empty.has_value());
  const app::context::AssetTable table{empty->hash_key, {}, {}};
  // A lookup in a table without slots must return null before it indexes anything.
  EXPECT_EQ(table.find("/index.html"), nullptr);
  const auto one = asset_table::build_perfect_hash(std::vector<std::string>{"/only"});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->displacements.size(), 1u);
}

TEST(AssetTableGenerator, StreamsThatDoNotDecodeCountAsAbsent) {
  const auto good = asset_table::brotli_compress("some bytes of a file", 9);
  ASSERT_TRUE(good.has_value());
  const auto decoded = app::context::decompress_asset(*good);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "some bytes of a file");

  EXPECT_FALSE(app::context::decompress_asset(*good + "x").has_value()) << "bytes after the stream's end";
  EXPECT_FALSE(app::context::decompress_asset(good->substr(0, good->size() - 1)).has_value()) << "truncated";
  EXPECT_FALSE(app::context::decompress_asset("not brotli at all").has_value());
  // Empty input is not a stream and counts as absent. An empty file, compressed below, is a valid
  // stream that decodes to zero bytes, so the two cases stay distinct.
  EXPECT_FALSE(app::context::decompress_asset("").has_value());

  const auto empty = asset_table::brotli_compress("", 9);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(app::context::decompress_asset(*empty).value().size(), 0u);

  // Output larger than the initial buffer grows it.
  const std::string large(1 << 20, 'a');
  // A run of 1,048,576 equal letters packs into very little, so the input size says nothing useful
  // about the room the output needs.
  const auto packed = asset_table::brotli_compress(large, 5);
  ASSERT_TRUE(packed.has_value());
  const auto unpacked = app::context::decompress_asset(*packed);
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_EQ(unpacked->size(), large.size());
}

TEST(AssetTableGenerator, WrittenSourceNamesTheFunctionInItsNamespace) {
  auto model = asset_table::build_model({{"/a.js", "a()"}, {"/p.html", "<script>x</script>"}});
  ASSERT_TRUE(model.has_value());
  // The last part of the qualified name becomes the function and the parts before it become the
  // namespace.
  const auto source = asset_table::write_cpp_source(*model, "outer::inner::table");
  EXPECT_NE(source.find("namespace outer::inner {"), std::string::npos);
  EXPECT_NE(source.find("app::context::EmbeddedFrontEnd table()"), std::string::npos);
  EXPECT_NE(source.find(sha256_source("a()")), std::string::npos);
  EXPECT_NE(source.find(sha256_source("x")), std::string::npos);
}

}  // namespace

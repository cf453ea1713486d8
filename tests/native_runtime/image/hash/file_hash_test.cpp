// File hashing on real files, against openssl and md5sum: the digests, the
// events at whole percents, and each refusal.
#include "native_runtime/image/hash/file_hash.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "native_runtime/image/image_fixtures.h"
#include "payload/json.h"
#include "support/file_text.h"
#include "support/special_inputs.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace native_runtime::image;
using image_test::run_tool;
using test_support::write_text;

// The hex digest of an "openssl dgst" or md5sum line.
std::string digest_of(const std::string& line) {
  // The openssl form ends in "= " and the digest, while md5sum puts the digest first, so the
  // presence of "= " picks the branch.
  const auto eq = line.find("= ");
  // For "SHA512(f)= ab\n" the match is at index 9, and adding 2 steps over the sign and the blank
  // to "ab\n". An md5sum line is cut at its first blank. The loop below then strips the newline
  // that openssl's line still carries.
  std::string hex = eq == std::string::npos ? line.substr(0, line.find(' ')) : line.substr(eq + 2);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  return hex;
}

// Runs jobs through hash() and keeps what they emit. A test may call hash() several times: events,
// raw and the cancel flag carry over from one call to the next, and gtest gives each test a new
// fixture.
class FileHash : public ::testing::Test {
 protected:
  base::Result<FileHashResult> hash(const fs::path& path, std::vector<std::string> algorithms,
                                    std::optional<std::string> key = std::nullopt) {
    std::optional<os::SecretBytes> secret;
    // No key and an empty key stay distinct here: std::nullopt leaves the secret unset, while ""
    // passes on a secret of zero bytes. The refusal table has a row for each.
    if (key) secret.emplace(*key);
    return compute_file_hashes(FileHashJob{home.env(),
                                           [this](std::string_view event, std::string_view payload) -> base::Status {
                                             // EXPECT is needed here, as a fatal ASSERT returns
                                             // void and would not compile in a lambda that returns
                                             // a Status.
                                             EXPECT_EQ(event, "tool-operation-progress");
                                             if (cancel_at_event) cancel->store(true);
                                             // The parameter has the same name as the namespace.
                                             // This still compiles because lookup before "::"
                                             // ignores variables.
                                             events.push_back(payload::Json::parse(payload));
                                             raw.emplace_back(payload);
                                             return base::ok();
                                           },
                                           path.string(), "hash-1", std::move(algorithms), std::move(secret),
                                           cancel});
  }

  fs::path file(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    // k * 31 alone repeats every 256 bytes, so each mebibyte would be the same and blocks hashed
    // in the wrong order could go unnoticed. k / 977 shifts the pattern: byte 977 is (30287 + 1) &
    // 0xFF = 80 instead of 79.
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 31 + k / 977) & 0xFF);
    write_text(home.documents() / name, bytes);
    return home.documents() / name;
  }

  test_support::TempHome home{"file-hash"};
  // Shared with the job, so a store from the test or from the event callback reaches a job that is
  // already running.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // Stops a job that reads on, as one on the zero device would.
  bool cancel_at_event = false;
  std::vector<payload::Json> events;
  std::vector<std::string> raw;  // as emitted, keys in their order
};

TEST_F(FileHash, DigestsMatchTheSystemTools) {
  const fs::path f = file("three.bin", 3 * 1'048'576);
  // Four names in mixed case and order, with md5 given twice: three digests are expected, under
  // lower-case names.
  auto result = hash(f, {"sha512", "MD5", "hmac-sha256", "md5"}, "k");
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> keys;
  for (const auto& [name, _] : result->digests) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"hmac-sha256", "md5", "sha512"}));
  EXPECT_EQ(result->digests["hmac-sha256"], digest_of(run_tool("openssl", {"dgst", "-sha256", "-hmac", "k", f})));
  EXPECT_EQ(result->digests["md5"], digest_of(run_tool("md5sum", {f})));
  EXPECT_EQ(result->digests["sha512"], digest_of(run_tool("openssl", {"dgst", "-sha512", f})));
  EXPECT_EQ(result->processed_bytes, 3u * 1'048'576);
  EXPECT_EQ(result->total_bytes, 3u * 1'048'576);

  // A key longer than the block is hashed into the key first.
  const std::string long_key(100, 'q');
  // 100 bytes is past SHA-256's 64-byte block. The two plain digests are asked for in the same job
  // to show that the key does not leak into them.
  auto keyed = hash(f, {"hmac-sha256", "sha1", "sha256"}, long_key);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->digests["hmac-sha256"],
            digest_of(run_tool("openssl", {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "key:" + long_key, f})));
  EXPECT_EQ(keyed->digests["sha1"], digest_of(run_tool("openssl", {"dgst", "-sha1", f})));
  EXPECT_EQ(keyed->digests["sha256"], digest_of(run_tool("openssl", {"dgst", "-sha256", f})));
}

TEST_F(FileHash, EventsAtWholePercentsThenOneComplete) {
  const fs::path f = file("ten.bin", 10 * 1'048'576);
  ASSERT_TRUE(hash(f, {"sha256"}));
  // Fatal, because the loop and raw[10] below index into these lists.
  ASSERT_EQ(events.size(), 11u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(events[k]["phase"], "hash");
    // Each mebibyte of the ten is 10 percent, so for k = 3 the event says 40 percent and 4194304
    // bytes.
    EXPECT_DOUBLE_EQ(events[k]["percent"].get<double>(), 10.0 * (k + 1));
    EXPECT_EQ(events[k]["processed_bytes"], (k + 1) * 1'048'576u);
  }
  // Compared as text, since parsed JSON would hide a change in the order of the keys or 100
  // turning into 100.0.
  EXPECT_EQ(raw[10], R"({"operation_id":"hash-1","phase":"complete","percent":100,)"
                               R"("processed_bytes":10485760,"total_bytes":10485760})");
}

TEST_F(FileHash, AnEmptyFileGivesOnlyTheCompleteEvent) {
  const fs::path f = file("empty", 0);
  auto result = hash(f, {"md5"});
  ASSERT_TRUE(result);
  // The well-known MD5 of no bytes at all.
  EXPECT_EQ(result->digests["md5"], "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["phase"], "complete");
  EXPECT_EQ(events[0]["total_bytes"], 0);
}

TEST_F(FileHash, Refusals) {
  const fs::path f = file("a.bin", 10);
  fs::create_symlink(f, home.documents() / "link");
  struct Row {
    std::string name;
    fs::path path;
    std::vector<std::string> algorithms;
    std::optional<std::string> key;
    std::string error;
  };
  // Each row has one thing wrong. " md5" follows a good name, so one bad name refuses the whole
  // list and names are not trimmed. The long key comes with plain md5, so its length is checked
  // even where no HMAC is asked for. The link points at a file that would be accepted by its own
  // path.
  const std::vector<Row> rows = {
      {"no algorithm", f, {}, std::nullopt, "file-hash:no-algorithm"},
      {"leading blank", f, {"md5", " md5"}, std::nullopt, "file-hash:unsupported-algorithm"},
      {"unknown", f, {"sha3"}, std::nullopt, "file-hash:unsupported-algorithm"},
      {"key too long", f, {"md5"}, std::string(1'048'577, 'k'), "file-hash:invalid-hmac-key"},
      {"no key", f, {"hmac-sha256"}, std::nullopt, "file-hash:invalid-hmac-key"},
      {"empty key", f, {"hmac-sha256"}, "", "file-hash:invalid-hmac-key"},
      {"link", home.documents() / "link", {"md5"}, std::nullopt, "file-hash:invalid-input"},
      {"folder", home.documents(), {"md5"}, std::nullopt, "file-hash:invalid-input"},
      {"missing", home.documents() / "none", {"md5"}, std::nullopt, "file-hash:invalid-input"},
  };
  for (const auto& row : rows) {
    auto result = hash(row.path, row.algorithms, row.key);
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error(), row.error) << row.name;
  }
  // Must stay ahead of the accepted calls below, which emit events of their own.
  EXPECT_TRUE(events.empty());
  // Exactly 1048576 bytes is still accepted; the row above with one byte more is refused.
  EXPECT_TRUE(hash(f, {"hmac-sha256"}, std::string(1'048'576, 'k')));
  auto one = hash(f, {"SHA256", "sha256"});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->digests.size(), 1u);
  // Comes last, because the flag stays set for any later call in this test.
  cancel->store(true);
  EXPECT_EQ(hash(f, {"md5"}).error(), "tool-operation:cancelled");
}

TEST_F(FileHash, AFifoOrADeviceIsRefusedAtOnce) {
  const fs::path fifo = home.documents() / "fifo";
  test_support::make_fifo(fifo);
  cancel_at_event = true;
  const struct {
    fs::path path;
    bool cancelled;
    std::string error;
  } rows[] = {
      {fifo, false, "file-hash:invalid-input"},
      {test_support::kZeroDevice, false, "file-hash:invalid-input"},
      // The flag is looked at before the open, which is never reached.
      {fifo, true, "tool-operation:cancelled"},
  };
  for (const auto& row : rows) {
    // Set anew for each row, since the release callback of an earlier row may have raised the
    // flag.
    cancel->store(row.cancelled);
    // Runs on its own thread because opening a fifo for reading can block until a writer comes,
    // which would hang the test. Capturing row by reference holds, as the future is finished
    // within this turn of the loop.
    auto job = std::async(std::launch::async, [&] { return hash(row.path, {"md5"}); });
    auto result = test_support::answer_or_release(job, [&] { cancel->store(true); }, fifo);
    ASSERT_FALSE(result) << row.path;
    EXPECT_EQ(result.error(), row.error) << row.path;
  }
  EXPECT_TRUE(events.empty());
}

}  // namespace

/*
 * Tests URL handling in three steps: parsing and serialising an address, deciding whether it may
 * be opened, and passing it to xdg-open. The parser is compared with node's URL class over a list
 * of inputs, and the decision is checked against fixed strings. The opener tests put a stub script
 * named xdg-open first on PATH and read what it wrote to the file named by STUB_OUT.
 */
#include "native_runtime/core/file_commands/url.h"

#include <sys/stat.h>

#include <chrono>

#include "native_runtime/core/data_folder/test_home.h"
#include "native_runtime/core/file_commands/open_url.h"
#include "os/process.h"
#include "payload/json.h"
#include "payload/read.h"

namespace {

using namespace native_runtime::core::file_commands;
using core_test::read_text;
using core_test::TestHome;
using core_test::write_text;
namespace fs = std::filesystem;

// Inputs whose serialisation we compare with node's WHATWG URL parser.
const std::vector<std::string> kOracleInputs = {
    "HTTP://EXAMPLE.com",
    "https://example.com/a/b?c=d#e",
    "http://example.com:80/",
    "https://example.com:443",
    "http://example.com:8080/x",
    "http://example.com:/x",
    "http://example.com:65536/",
    "http://example.com:8a/",
    "http:example.com/path",
    "http:\\\\example.com\\a\\b",
    "http://a/b/../c/./d/%2e%2E/e",
    "http://a/b c/\"q\"<>`{}|^",
    "http://a/?q=a b'\"<>#f g`",
    "http://user@example.com/",
    "http://:pass@example.com/",
    "http://@example.com/",
    "http://a@b@c/",
    "http://0x7f.1/",
    "http://127.0.0.1./",
    "http://1.2.3.4.5/",
    "http://999.1.1.1/",
    "http://[::1]:8080/",
    "http://[0:0:0:0:0:0:0:1]/",
    "http://[2001:db8::ff00:42:8329]/",
    "http://[::ffff:192.168.0.1]/",
    "http://[1:2:3]/",
    "http://ex%41mple.com/",
    "http://exa mple.com/",
    "http://exa%20mple.com/",
    "http://münchen.de/",
    "http://faß.de/",
    "http://EXAMPLE.com./",
    "http://a..b/",
    "http://",
    "http:///x",
    "https://example.com/ü?ü#ü",
    "ftp://example.com/",
    "mailto:someone@example.com",
    "file:///etc/passwd",
    "foo://a b/",
    "not a url",
    "//example.com/",
    "  http://example.com/  ",
    "ws://example.com/",
    "http://MÜNCHEN.de/",
    "http://xn--mnchen-3ya.de/",
    "http://日本.jp./",
    "http://a。b/",
    "http://[::]/",
    "http://[1::2:0:0:3]/",
    "http://[1:0:0:2::3:0]/",
    "http://example.com/%zz/a%2fb",
    "http://1.2.3/",
    "http://0x/",
    "http://foo.09/",
    "http://foo.0x10/",
    "http://ab%zz/",
    "https://example.com?x",
    "https://example.com#",
    "http://a:b@/",
};

// The script reads a JSON array from standard input and prints one of equal length, holding the
// serialised URL or null where the URL constructor threw. Answers can therefore be matched to
// inputs by index.
std::string node_program() {
  return "const inputs = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
         "console.log(JSON.stringify(inputs.map(u => { try { return new URL(u).href; } catch (e) { return null; } })));";
}

TEST(UrlTest, MatchesTheWhatwgParserOfNode) {
  os::SpawnOptions options;
  options.program = "node";
  options.args = {"-e", node_program()};
  // The inputs travel over standard input and not the command line, so quotes, spaces and
  // backslashes in them need no escaping.
  auto run = os::run_with_deadline(options, std::chrono::seconds(20), payload::Json(kOracleInputs).dump());
  // A missing or failing node skips the test, because there is then nothing to compare with.
  if (!run || !run->status || !run->status->success()) GTEST_SKIP() << "node is not available";
  auto answers = payload::parse_json(run->stdout_bytes);
  ASSERT_TRUE(answers) << run->stdout_bytes;
  // Must hold before the loop, which indexes the answers by input position.
  ASSERT_EQ(answers->size(), kOracleInputs.size());
  for (std::size_t i = 0; i < kOracleInputs.size(); ++i) {
    const auto& expected = (*answers)[i];
    auto parsed = parse_absolute_url(kOracleInputs[i]);
    // Null means that node refused the input, and the parser has to refuse it too.
    if (expected.is_null()) {
      EXPECT_FALSE(parsed) << kOracleInputs[i] << " -> " << (parsed ? parsed->href() : "");
    } else {
      ASSERT_TRUE(parsed) << kOracleInputs[i];
      EXPECT_EQ(parsed->href(), expected.get<std::string>()) << kOracleInputs[i];
    }
  }
}

TEST(UrlTest, ValidateOpenUrl) {
  struct Case {
    std::string url;
    std::string expected;  // the serialised URL, or the error text
  };
  // "Invalid URL" covers text that does not parse or that holds a control character; "Unsupported
  // URL" covers an address that parses but has another scheme or carries a user name or password.
  // A tab is refused even though a WHATWG parser would drop it. U+0085 is a control character,
  // while U+00A0 is not and is percent-encoded as its two UTF-8 bytes.
  const std::vector<Case> cases = {
      {"HTTP://EXAMPLE.com", "http://example.com/"},
      {"https://example.com/a?b#c", "https://example.com/a?b#c"},
      {"ftp://example.com/", "Unsupported URL"},
      {"mailto:someone@example.com", "Unsupported URL"},
      {"file:///etc/passwd", "Unsupported URL"},
      {"javascript:alert(1)", "Unsupported URL"},
      {"https://user@example.com/", "Unsupported URL"},
      {"https://:secret@example.com/", "Unsupported URL"},
      {"not a url", "Invalid URL"},
      {"/relative/path", "Invalid URL"},
      {"http://exa mple.com/", "Invalid URL"},
      {"http://example.com/\x01", "Invalid URL"},
      {"http://example.com/\x7f", "Invalid URL"},
      {"http://example.com/\u0085", "Invalid URL"},
      {"http://example.com/\ta", "Invalid URL"},
      {"http://example.com/\u00a0", "http://example.com/%C2%A0"},
  };
  for (const auto& c : cases) {
    auto result = validate_open_url(c.url);
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.url;
  }
  const std::string prefix = "https://example.com/";
  // The prefix is 20 bytes long, so 2028 letters reach the limit of 2048 exactly and one more goes
  // over it.
  EXPECT_TRUE(validate_open_url(prefix + std::string(2048 - prefix.size(), 'a')));
  EXPECT_EQ(validate_open_url(prefix + std::string(2049 - prefix.size(), 'a')).error(), "Invalid URL");
}

class OpenUrlTest : public TestHome {
 protected:
  void SetUp() override {
    // The base class has to run first, since root_ and env_ are used below.
    TestHome::SetUp();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    // The stub's folder comes first so that it is found before an installed xdg-open. The rest of
    // PATH stays, because stubs call programs such as sleep.
    env_.set_variable("PATH", bin_.string() + ":" + std::getenv("PATH"));
    env_.set_variable("STUB_OUT", (root_ / "opened.txt").string());
  }
  // Writes the script and marks it executable. A later call in the same test replaces the earlier
  // stub.
  void stub(const std::string& body) {
    write_text(bin_ / "xdg-open", "#!/bin/sh\n" + body + "\n");
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
  }
  fs::path bin_;
};

TEST_F(OpenUrlTest, HandsTheSerialisedUrlToXdgOpenAsOneArgument) {
  // printf reuses its format for each value, so the stub records the argument count and then each
  // argument, every one followed by a bar. An address split in two would start with "2|".
  stub("printf '%s|' \"$#\" \"$@\" > \"$STUB_OUT\"");
  ASSERT_TRUE(open_url(env_, "HTTP://EXAMPLE.com"));
  EXPECT_EQ(read_text(root_ / "opened.txt"), "1|http://example.com/|");
  // Shell syntax in the address stays text: no shell is involved.
  ASSERT_TRUE(open_url(env_, "https://example.com/$(touch pwned);x"));
  // The space is percent-encoded by the serialiser, while the dollar sign, brackets and semicolon
  // arrive unchanged.
  EXPECT_EQ(read_text(root_ / "opened.txt"), "1|https://example.com/$(touch%20pwned);x|");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenUrlTest, RefusedUrlsNeverStartTheOpener) {
  stub("echo started > \"$STUB_OUT\"");
  EXPECT_EQ(open_url(env_, "ftp://example.com/").error(), "Unsupported URL");
  EXPECT_EQ(open_url(env_, "nope").error(), "Invalid URL");
  // The stub would have created this file, so its absence proves that the opener was not started.
  EXPECT_FALSE(fs::exists(root_ / "opened.txt"));
}

TEST_F(OpenUrlTest, ReportsOpenerFailures) {
  stub("exit 3");
  EXPECT_EQ(open_url(env_, "https://example.com/").error(), "Failed to open URL: xdg-open exited with status 3");
  fs::remove(bin_ / "xdg-open");
  // With the stub deleted, PATH is cut down to its empty folder. Otherwise an xdg-open installed
  // on the machine could be found and really open the address.
  env_.set_variable("PATH", bin_.string());
  EXPECT_EQ(open_url(env_, "https://example.com/").error(), "Failed to open URL: No such file or directory (os error 2)");
}

TEST_F(OpenUrlTest, AnOpenerThatKeepsRunningIsLeftToItself) {
  // exec replaces the shell with sleep, so the opener itself keeps running for 30 seconds.
  stub("echo started > \"$STUB_OUT\"; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_url(env_, "https://example.com/"));
  // The 10-second bound lies well below the 30 seconds of sleep, so a call that waited for the
  // opener to exit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(read_text(root_ / "opened.txt"), "started\n");
}

}  // namespace

/*
 * Hands replies built in memory to check_download_response and compares its verdict: the offset at
 * which the body starts, or an error code. Each table row joins a reply with the offset that was
 * asked for and the size of the file. A 200 always starts at 0, while a 206 must name exactly the
 * range from the offset to the last byte and the right total.
 */
#include <gtest/gtest.h>

#include "platform/dependency_download/response_check.h"

namespace {

using platform::dependency_download::check_download_response;
using platform::dependency_download::HttpReply;

// The length is set apart from the range header, so a row can make the two contradict each other.
// Left out, either one is missing from the reply.
HttpReply reply(long status, std::optional<std::string> content_range = std::nullopt,
                std::optional<std::uint64_t> length = std::nullopt) {
  HttpReply r;
  r.status = status;
  if (content_range) r.headers.push_back({"content-range", *content_range});
  r.content_length = length;
  return r;
}

// One string serves for both outcomes, since a decimal number cannot be mistaken for an error
// code.
struct Case {
  const char* name;
  HttpReply reply;
  std::uint64_t offset;
  std::uint64_t size;
  std::string expected;  // the start in decimal, or the error
};

TEST(CheckDownloadResponse, TableOfReplies) {
  // For offset 1000 and size 5000 the body has 4000 bytes, so a 206 stating 5000 is a size error.
  // In the empty-file row the end is the largest 64-bit number, which is what 0 - 1 wraps to; it
  // must not count as the last byte. "5000-4999/5000" matches offset, last byte and total, yet
  // covers nothing and is refused. The total beyond 64 bits is 2 to the power of 64, one more than
  // fits.
  const std::vector<Case> cases = {
      {"200 without length", reply(200), 0, 5000, "0"},
      {"200 ignoring the range", reply(200, std::nullopt, 5000), 1000, 5000, "0"},
      {"200 with a wrong length", reply(200, std::nullopt, 4999), 0, 5000, "dependency-download:size"},
      {"206 continuing", reply(206, "bytes 1000-4999/5000"), 1000, 5000, "1000"},
      {"206 with the right length", reply(206, "bytes 1000-4999/5000", 4000), 1000, 5000, "1000"},
      {"206 with a wrong length", reply(206, "bytes 1000-4999/5000", 5000), 1000, 5000, "dependency-download:size"},
      {"206 with plus signs", reply(206, "bytes +100-+199/+200"), 100, 200, "100"},
      {"206 plus before the start", reply(206, "bytes +100-199/200"), 100, 200, "100"},
      {"206 two plus signs", reply(206, "bytes ++100-199/200"), 100, 200, "dependency-download:range"},
      {"206 minus sign", reply(206, "bytes -100-199/200"), 100, 200, "dependency-download:range"},
      {"206 without the header", reply(206), 1000, 5000, "dependency-download:range"},
      {"206 with bytes=", reply(206, "bytes=1000-4999/5000"), 1000, 5000, "dependency-download:range"},
      {"206 with Bytes", reply(206, "Bytes 1000-4999/5000"), 1000, 5000, "dependency-download:range"},
      {"206 with two blanks", reply(206, "bytes  1000-4999/5000"), 1000, 5000, "dependency-download:range"},
      {"206 other start", reply(206, "bytes 999-4999/5000"), 1000, 5000, "dependency-download:range"},
      {"206 other total", reply(206, "bytes 1000-4999/5001"), 1000, 5000, "dependency-download:range"},
      {"206 ends early", reply(206, "bytes 1000-4998/5000"), 1000, 5000, "dependency-download:range"},
      {"206 unknown total", reply(206, "bytes 1000-4999/*"), 1000, 5000, "dependency-download:range"},
      {"206 no slash", reply(206, "bytes 1000-4999"), 1000, 5000, "dependency-download:range"},
      {"206 no dash", reply(206, "bytes 1000/5000"), 1000, 5000, "dependency-download:range"},
      {"206 control character", reply(206, "bytes 1000-4999/5000\x01"), 1000, 5000, "dependency-download:range"},
      {"206 non-ASCII", reply(206, "bytes 1000-4999/5000\xC2\xA0"), 1000, 5000, "dependency-download:range"},
      {"206 beyond 64 bits", reply(206, "bytes 1000-4999/18446744073709551616"), 1000, 5000,
       "dependency-download:range"},
      {"206 for an empty file", reply(206, "bytes 0-18446744073709551615/0"), 0, 0, "dependency-download:range"},
      {"206 at the end of the file", reply(206, "bytes 5000-4999/5000"), 5000, 5000, "dependency-download:range"},
      {"204", reply(204), 0, 5000, "dependency-download:http:204"},
      {"302", reply(302), 0, 5000, "dependency-download:http:302"},
      {"404", reply(404), 1000, 5000, "dependency-download:http:404"},
  };
  for (const auto& c : cases) {
    auto result = check_download_response(c.reply, c.offset, c.size);
    // Puts the start or the error into the form of the expected column, so that one comparison
    // covers every row.
    const std::string got = result ? std::to_string(*result) : result.error();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(CheckDownloadResponse, TabsAreAllowedCharacters) {
  // A tab passes the character check; the text still has to parse.
  EXPECT_EQ(check_download_response(reply(206, "bytes 1000-4999/5000\t"), 1000, 5000).error(),
            "dependency-download:range");
}

}  // namespace

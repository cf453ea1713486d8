#include "ai_provider/endpoint_policy.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/process.h"
#include "payload/json.h"
#include "payload/read.h"

namespace {

using ai_provider::check_ai_endpoint;

struct Case {
  std::string url;
  bool without_flag;  // accepted when private http is not allowed
  bool with_flag;
  std::string address = {};  // the expected serialisation when it matters
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"https://api.example.com/v1/chat/completions?x=1", true, true},
      // loopback forms
      {"http://127.0.0.1:11434/v1", true, true},
      {"http://LOCALHOST:8080", true, true, "http://localhost:8080/"},
      {"http://[::1]", true, true},
      {"http://[0:0:0:0:0:0:0:1]", true, true, "http://[::1]/"},
      // IPv4 shorthands the standard reads as 127/8
      {"http://127.1", true, true, "http://127.0.0.1/"},
      {"http://0x7f.1", true, true, "http://127.0.0.1/"},
      {"http://0177.0.0.1", true, true, "http://127.0.0.1/"},
      {"http://2130706433", true, true, "http://127.0.0.1/"},
      {"http://127.0.0.1.", true, true, "http://127.0.0.1/"},
      {"http://127.255.255.255", true, true},
      {"  \t http://127.0.0.1/v1\n ", true, true, "http://127.0.0.1/v1"},
      // IDNA and percent-decoding come before the class test
      {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94",
       true, true, "http://localhost/"},
      {"http://loc%61lhost", true, true, "http://localhost/"},
      {"http://\xE2\x93\x9B" "ocalhost", true, true, "http://localhost/"},
      // another HTTP library reads example.com as the host here: only the serialisation is sent
      {"http://127.0.0.1:9\\@example.com/x", true, true, "http://127.0.0.1:9/@example.com/x"},
      // private
      {"http://192.168.1.20", false, true},
      {"http://10.1.2.3", false, true},
      {"http://10.1", false, true, "http://10.0.0.1/"},
      {"http://0x0a.0.0.1", false, true, "http://10.0.0.1/"},
      {"http://[fd12::5]", false, true},
      {"http://172.16.0.0", false, true},
      {"http://172.31.255.255", false, true},
      // just outside the private ranges; shared address space
      {"http://172.15.255.255", false, false},
      {"http://172.32.0.1", false, false},
      {"http://192.167.255.255", false, false},
      {"http://100.64.0.1", false, false},
      // link-local
      {"http://169.254.169.254", false, false},
      {"http://[fe80::1]", false, false},
      {"http://[fe80::1%25lo]", false, false},
      // mapped, compatible, unspecified
      {"http://[::ffff:127.0.0.1]", false, false},
      {"http://[::ffff:10.0.0.1]", false, false},
      {"http://[::127.0.0.1]", false, false},
      {"http://[::]", false, false},
      {"http://0", false, false},
      // domains other than exactly localhost
      {"http://localhost.", false, false},
      {"http://foo.localhost", false, false},
      {"http://127.0.0.1%2eevil.com", false, false},
      {"http://intranet", false, false},
      {"https://intranet", true, true},
      {"https://foo.localhost", true, true},
      // credentials
      {"http://user@127.0.0.1", false, false},
      {"http://:pw@127.0.0.1", false, false},
      {"http://u:@127.0.0.1", false, false},
      {"https://a@example.com", false, false},
      {"http://@127.0.0.1", true, true, "http://127.0.0.1/"},
      {"http://:@127.0.0.1", true, true, "http://127.0.0.1/"},
      // fragments, even an empty one
      {"https://example.com/#top", false, false},
      {"https://example.com/x#", false, false},
      // scheme, no scheme, parse failures
      {"ftp://127.0.0.1", false, false},
      {"127.0.0.1:8080", false, false},
      {"http://256.0.0.1", false, false},
      {"http://0x100000000", false, false},
      {"http://127.0.0.1%00.evil", false, false},
      {"", false, false},
  };
  return all;
}

TEST(AiEndpointPolicyTest, AcceptsAndRefusesByTheParsedHost) {
  for (const auto& c : cases()) {
    for (const bool flag : {false, true}) {
      const bool expected = flag ? c.with_flag : c.without_flag;
      auto endpoint = check_ai_endpoint(c.url, flag);
      if (!expected) {
        EXPECT_FALSE(endpoint) << c.url << " flag " << flag;
        if (!endpoint) {
          EXPECT_EQ(endpoint.error(), "ai-provider:invalid_config");
        }
        continue;
      }
      ASSERT_TRUE(endpoint) << c.url << " flag " << flag;
      EXPECT_EQ(endpoint->address, endpoint->url.href());
      if (!c.address.empty()) {
        EXPECT_EQ(endpoint->address, c.address) << c.url;
      }
      // What is accepted is accepted again as its own serialisation.
      auto again = check_ai_endpoint(endpoint->address, flag);
      ASSERT_TRUE(again) << endpoint->address;
      EXPECT_EQ(again->address, endpoint->address);
      EXPECT_EQ(again->host_class, endpoint->host_class);
    }
  }
}

TEST(AiEndpointPolicyTest, LimitsTheRawTextTo2048Bytes) {
  const std::string prefix = "https://example.com/v1?q=";
  EXPECT_TRUE(check_ai_endpoint(prefix + std::string(2048 - prefix.size(), 'a'), false));
  EXPECT_EQ(check_ai_endpoint(prefix + std::string(2049 - prefix.size(), 'a'), false).error(),
            "ai-provider:invalid_config");
  // The limit is on the text as received, before the parser strips blanks.
  EXPECT_FALSE(check_ai_endpoint(std::string(2000, ' ') + "http://127.0.0.1/" + std::string(100, ' '), false));
}

// Node's WHATWG parser must read every accepted input to the same serialisation
// and fail wherever ours fails to parse.
TEST(AiEndpointPolicyTest, ParsesAsNodeDoes) {
  std::vector<std::string> inputs;
  for (const auto& c : cases()) inputs.push_back(c.url);
  os::SpawnOptions options;
  options.program = "node";
  options.args = {"-e",
                  "const inputs = JSON.parse(require('fs').readFileSync(0, 'utf8'));"
                  "console.log(JSON.stringify(inputs.map(u => { try { return new URL(u).href; } catch (e) { return null; } })));"};
  auto run = os::run_with_deadline(options, std::chrono::seconds(20), payload::Json(inputs).dump());
  if (!run || !run->status || !run->status->success()) GTEST_SKIP() << "node is not available";
  auto answers = payload::parse_json(run->stdout_bytes);
  ASSERT_TRUE(answers) << run->stdout_bytes;
  ASSERT_EQ(answers->size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto parsed = native_runtime::core::file_commands::parse_absolute_url(inputs[i]);
    const auto& expected = (*answers)[i];
    if (expected.is_null()) {
      EXPECT_FALSE(parsed) << inputs[i];
    } else {
      ASSERT_TRUE(parsed) << inputs[i];
      EXPECT_EQ(parsed->href(), expected.get<std::string>()) << inputs[i];
    }
  }
}

}  // namespace

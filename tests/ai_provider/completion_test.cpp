// Completions and model listing against the scripted provider on loopback.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai_provider/service.h"
#include "base/strings.h"
#include "fixtures/ai_provider_server/ai_provider_server.h"
#include "payload/json.h"
#include "support/eventually.h"
#include "support/fake_env.h"

namespace {

using namespace ai_provider;
using ai_provider_test::AiProviderServer;
using ai_provider_test::TestCertificates;
using payload::Json;

const std::string kPath = "/v1/chat/completions";
const std::string kOk = R"({"choices":[{"message":{"content":" ok"},"finish_reason":"stop"}]})";

// A reply body of exactly `size` bytes whose first choice says "ok".
std::string reply_of_size(std::size_t size) {
  const std::string head = R"({"choices":[{"message":{"content":"ok"}}],"pad":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

Json minimal(const std::string& url) {
  return Json{{"url", url}, {"apiKey", "  k  "}, {"model", "m"}, {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}};
}

class AiCompletionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { certificates_.reset(); }

  AiProviderSettings settings() const {
    AiProviderSettings s;
    s.exchange.ca_file = certificates_->ca();
    return s;
  }

  base::Result<Json> complete(const Json& request) { return complete_with(service_, request); }
  static base::Result<Json> complete_with(AiProviderService& service, const Json& request) {
    auto read = parse_ai_provider_request(request);
    if (!read) return base::fail("reading: " + read.error());
    return service.request_completion(*read);
  }
  std::string error_of(const Json& request) {
    auto answer = complete(request);
    return answer ? "answered " + answer->dump() : answer.error();
  }

  static inline std::unique_ptr<TestCertificates> certificates_;
  test_support::FakeEnv env_;
  AiProviderService service_{env_, settings()};
  AiProviderServer server_;
};

TEST_F(AiCompletionTest, SendsTheMinimalRequestAndAnswersTheFirstChoice) {
  server_.script({{{"body", kOk}}});
  auto answer = complete(minimal(server_.url(kPath)));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"content", " ok"}}));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["path"], kPath);
  EXPECT_EQ(seen[0]["body"], R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false,"temperature":0.7})");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer k");
  EXPECT_EQ(seen[0]["headers"]["user-agent"], "PlovArix/3.4.0 local-ai-provider");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
}

TEST_F(AiCompletionTest, WritesTheOptionalKeysInOrder) {
  server_.script({{{"body", kOk}}});
  Json request = minimal(server_.url(kPath));
  request["maxTokens"] = 1024;
  request["temperature"] = 1;
  request["reasoningEffort"] = "high";  // checked, but not sent to an ordinary host
  ASSERT_TRUE(complete(request));
  const std::string body = server_.requests()[0]["body"].get<std::string>();
  EXPECT_TRUE(body.starts_with(R"({"max_tokens":1024,)")) << body;
  EXPECT_NE(body.find(R"("temperature":1.0)"), std::string::npos) << body;
  EXPECT_EQ(body.find("reasoning_effort"), std::string::npos) << body;
}

TEST_F(AiCompletionTest, ReasoningEffortOnlyForTheBuiltInHostsAndTheirModels) {
  AiProviderSettings s = settings();
  s.built_in_hosts = {{"localhost", {"deepseek-v4-pro", "deepseek-v4-flash"}}};
  AiProviderService service(env_, s);
  struct Case {
    std::optional<std::string> host;
    std::string model;
    std::optional<std::string> effort;
    std::string expected;  // the reasoning_effort member, or "" for none
  };
  const std::vector<Case> cases = {
      {"localhost", " DeepSeek-V4-Pro ", std::nullopt, R"("reasoning_effort":"low")"},
      {"localhost", "deepseek-v4-pro", "max", R"("reasoning_effort":"max")"},
      {std::nullopt, " DeepSeek-V4-Pro ", std::nullopt, ""},
      {"localhost", "m", "max", ""},
  };
  for (const auto& c : cases) {
    server_.script({{{"body", kOk}}});
    Json request = minimal(server_.url(kPath, c.host));
    request["model"] = c.model;
    if (c.effort) request["reasoningEffort"] = *c.effort;
    auto answer = complete_with(service, request);
    ASSERT_TRUE(answer) << answer.error();
    const auto seen = server_.requests();
    const std::string body = seen.back()["body"].get<std::string>();
    if (c.expected.empty()) {
      EXPECT_EQ(body.find("reasoning_effort"), std::string::npos) << body;
    } else {
      EXPECT_NE(body.find(c.expected), std::string::npos) << body;
      // The trimmed model is sent as written.
      EXPECT_NE(body.find("\"model\":\"" + std::string(base::trim_unicode(c.model)) + "\""), std::string::npos) << body;
    }
  }
  EXPECT_EQ(default_ai_built_in_hosts().size(), 2u);
}

TEST_F(AiCompletionTest, ReadsRepliesInPiecesAndLimitsTheirSize) {
  struct Case {
    std::string what;
    Json reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"1-byte chunks", {{"body", kOk}, {"chunked", true}, {"piece_size", 1}, {"piece_delay", 0.005}}, ""},
      {"2 MiB with a length", {{"body", reply_of_size(2097152)}}, ""},
      {"2 MiB chunked", {{"body", reply_of_size(2097152)}, {"chunked", true}, {"piece_size", 65536}}, ""},
      {"2 MiB without a length", {{"body", reply_of_size(2097152)}, {"content_length", "omit"}}, ""},
      {"one byte more, with a length", {{"body", reply_of_size(2097153)}}, "ai-provider:response_too_large"},
      {"one byte more, chunked", {{"body", reply_of_size(2097153)}, {"chunked", true}}, "ai-provider:response_too_large"},
      {"one byte more, no length", {{"body", reply_of_size(2097153)}, {"content_length", "omit"}},
       "ai-provider:response_too_large"},
      {"announced too large", {{"body", kOk}, {"content_length", 3000000}, {"piece_delay", 5}, {"piece_size", 1}},
       "ai-provider:response_too_large"},
      {"an event stream", {{"body", "data: " + kOk + "\n\ndata: [DONE]\n\n"}, {"headers", {{"Content-Type", "text/event-stream"}}}},
       "ai-provider:invalid_response"},
      {"a reset in the body", {{"body", reply_of_size(100000)}, {"reset_after", 50000}}, "ai-provider:invalid_response"},
      {"a short body", {{"body", kOk}, {"content_length", 500}}, "ai-provider:invalid_response"},
  };
  for (const auto& c : cases) {
    server_.script(Json::array({c.reply}));
    auto answer = complete(minimal(server_.url(kPath)));
    if (c.expected.empty()) {
      ASSERT_TRUE(answer) << c.what << ": " << answer.error();
      EXPECT_TRUE((*answer)["content"] == " ok" || (*answer)["content"] == "ok") << c.what;
    } else {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error(), c.expected) << c.what;
    }
  }
}

TEST_F(AiCompletionTest, StatusesOutside2xxAreErrorsAndRedirectsAreNotFollowed) {
  AiProviderServer second;
  for (int status : {301, 307, 401, 429, 500}) {
    server_.script({{{"status", status}, {"headers", {{"Location", second.url(kPath)}}}, {"body", kOk}}});
    EXPECT_EQ(error_of(minimal(server_.url(kPath))), "ai-provider:http_error:" + std::to_string(status));
  }
  EXPECT_EQ(second.log()["connections"], 0);
  server_.script({{{"status", 204}, {"body", ""}}});
  EXPECT_EQ(error_of(minimal(server_.url(kPath))), "ai-provider:invalid_response");
}

TEST_F(AiCompletionTest, ChoiceRules) {
  EXPECT_EQ(read_ai_choice(Json::parse(R"({"choices":[{"message":{"content":"x"},"finish_reason":"length"}]})")).error(),
            "ai-provider:response_truncated");
  EXPECT_EQ(read_ai_choice(Json::parse(R"({"choices":[{"message":{"content":"  \n "}}]})")).error(),
            "ai-provider:empty_response");
  EXPECT_EQ(read_ai_choice(Json::parse(R"({"choices":[]})")).error(), "ai-provider:empty_response");
  EXPECT_EQ(read_ai_choice(Json::parse(R"({"error":{"message":"quota"}})")).error(), "ai-provider:empty_response");
  EXPECT_EQ(read_ai_choice(Json::parse(R"({"choices":[{"message":{"content":5}}]})")).error(), "ai-provider:empty_response");
  EXPECT_EQ(read_ai_choice(Json::parse(R"({"choices":[{"message":{"content":"a"}},{"finish_reason":"length"}]})")).value(),
            "a");
  server_.script({{{"body", R"({"choices":[{"message":{"content":"cut"},"finish_reason":"length"}]})"}}});
  EXPECT_EQ(error_of(minimal(server_.url(kPath))), "ai-provider:response_truncated");
  server_.script({{{"body", R"({"error":{"message":"Invalid key sk-test-SECRET"}})"}}});
  EXPECT_EQ(error_of(minimal(server_.url(kPath))), "ai-provider:empty_response");
}

TEST_F(AiCompletionTest, TransportFailures) {
  // No answer at all: the call's own time-out.
  server_.script({{{"hold", 30}}});
  Json request = minimal(server_.url(kPath));
  request["timeoutMs"] = 500;
  EXPECT_EQ(error_of(request), "ai-provider:timeout");

  // Nobody listens on a port the server had and gave up.
  int closed_port = 0;
  {
    AiProviderServer gone;
    closed_port = gone.port();
  }
  EXPECT_EQ(error_of(minimal("http://127.0.0.1:" + std::to_string(closed_port) + kPath)), "ai-provider:network_error");

  // TLS: the certificate names another host, or comes from a CA the program is not told.
  for (const auto& files : {certificates_->elsewhere(), certificates_->untrusted()}) {
    AiProviderServer tls("127.0.0.1", files);
    tls.script({{{"body", kOk}}});
    EXPECT_EQ(error_of(minimal(tls.url(kPath, "localhost"))), "ai-provider:network_error");
    EXPECT_EQ(tls.requests().size(), 0u);
  }
  AiProviderServer tls("127.0.0.1", certificates_->localhost());
  tls.script({{{"body", kOk}}, {{"body", kOk}}});
  EXPECT_TRUE(complete(minimal(tls.url(kPath, "localhost"))));
  EXPECT_TRUE(complete(minimal(tls.url(kPath))));
  EXPECT_EQ(tls.requests().size(), 2u);
}

TEST_F(AiCompletionTest, OnlyTheCheckedAddressIsContacted) {
  server_.script({{{"body", kOk}}});
  const std::string tricky = "http://127.0.0.1:" + std::to_string(server_.port()) + "\\@example.com" + kPath;
  ASSERT_TRUE(complete(minimal(tricky)));
  EXPECT_EQ(server_.requests()[0]["path"], "/@example.com" + kPath);

  for (const std::string host : {"foo.localhost", "[::ffff:127.0.0.1]", "192.168.1.20"})
    EXPECT_EQ(error_of(minimal(server_.url(kPath, host))), "ai-provider:invalid_config") << host;
  Json both = minimal("not a url");
  both["temperature"] = 3;
  EXPECT_EQ(error_of(both), "ai-provider:invalid_config");
  EXPECT_EQ(server_.log()["connections"], 1);
}

TEST_F(AiCompletionTest, ReachesAnIpv6LoopbackServer) {
  std::unique_ptr<AiProviderServer> six;
  try {
    six = std::make_unique<AiProviderServer>("::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  six->script({{{"body", kOk}}});
  auto answer = complete(minimal(six->url(kPath)));
  ASSERT_TRUE(answer) << answer.error();
}

TEST_F(AiCompletionTest, AnEarlyCancelAbortsBeforeAnythingElse) {
  ASSERT_TRUE(service_.cancel_completion("r-1"));
  Json request = minimal("ftp://nowhere");
  request["requestId"] = "r-1";
  EXPECT_EQ(error_of(request), "ai-provider:aborted");
  request["url"] = server_.url(kPath);
  server_.script({{{"body", kOk}}});
  EXPECT_TRUE(complete(request));
  EXPECT_EQ(server_.requests().size(), 1u);
  request["requestId"] = "a_b";
  EXPECT_EQ(error_of(request), "ai-provider:invalid_request");
  EXPECT_EQ(service_.cancel_completion("a_b").error(), "ai-provider:invalid_request");
}

TEST_F(AiCompletionTest, ACancelEndsAWaitingRequestAndDropsItsConnection) {
  server_.script({{{"hold", 10}, {"body", kOk}}});
  Json request = minimal(server_.url(kPath));
  request["requestId"] = "r-2";
  std::optional<base::Result<Json>> answer;
  std::thread call([&] { answer = complete(request); });
  ASSERT_TRUE(test_support::eventually([&] { return server_.requests().size() == 1; }));
  // A second completion under the running id is refused and sends nothing.
  EXPECT_EQ(error_of(request), "ai-provider:invalid_request");
  ASSERT_TRUE(service_.cancel_completion("r-2"));
  call.join();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "ai-provider:aborted");
  // The server saw its peer go while it still held the reply.
  EXPECT_TRUE(test_support::eventually([&] { return server_.log()["closed"].size() == 1; }));
  EXPECT_EQ(server_.requests().size(), 1u);
  // The id is free again once the request ended.
  server_.script({{{"body", kOk}}});
  EXPECT_TRUE(complete(request));
}

TEST_F(AiCompletionTest, TheExitEndsRunningCallsAndRefusesNewOnes) {
  server_.script({{{"hold", 30}, {"body", kOk}}});
  std::optional<base::Result<Json>> answer;
  std::thread call([&] { answer = complete(minimal(server_.url(kPath))); });  // no requestId
  ASSERT_TRUE(test_support::eventually([&] { return server_.requests().size() == 1; }));
  service_.end_running_calls();
  call.join();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "ai-provider:aborted");
  EXPECT_EQ(error_of(minimal(server_.url(kPath))), "ai-provider:aborted");
  EXPECT_EQ(service_.list_models(server_.url("/v1/models"), "k", false).error(), "ai-provider:aborted");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AiCompletionTest, TwoCompletionsUnderOneId) {
  server_.script({{{"hold", 1}, {"body", kOk}}});
  Json request = minimal(server_.url(kPath));
  request["requestId"] = "same";
  std::optional<base::Result<Json>> first;
  std::thread call([&] { first = complete(request); });
  ASSERT_TRUE(test_support::eventually([&] { return server_.requests().size() == 1; }));
  EXPECT_EQ(error_of(request), "ai-provider:invalid_request");
  call.join();
  ASSERT_TRUE(first && *first) << (first ? first->error() : "");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AiCompletionTest, ListsModels) {
  const std::string models = "/v1/models";
  for (const std::string path : {"/v1/models/", "/v1/Models", "/v1/chat/completions"})
    EXPECT_EQ(service_.list_models(server_.url(path), "k", false).error(), "ai-provider:invalid_config") << path;
  EXPECT_EQ(service_.list_models(server_.url(models), " \t ", false).error(), "ai-provider:invalid_config");
  EXPECT_EQ(service_.list_models("https://example.test/v1/models/", "k", false).error(), "ai-provider:invalid_config");
  EXPECT_EQ(server_.log()["connections"], 0);

  server_.script({{{"body", R"({"data":[{"id":"a"},{"name":"b"},{"id":1},"c",{"id":"a"}]})"}},
                  {{"body", R"({"data":[]})"}},
                  {{"body", R"([{"id":"a"}])"}},
                  {{"body", R"({"data":{"id":"a"}})"}}});
  auto listed = service_.list_models(server_.url(models + "?x=1"), "  k ", false);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::vector<std::string>{"a", "a"}));
  const auto seen = server_.requests();
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], models + "?x=1");
  EXPECT_EQ(seen[0]["body"], "");
  EXPECT_FALSE(seen[0]["headers"].contains("content-type"));
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer k");
  EXPECT_EQ(service_.list_models(server_.url(models), "k", false).value(), std::vector<std::string>{});
  EXPECT_EQ(service_.list_models(server_.url(models), "k", false).error(), "ai-provider:invalid_response");
  EXPECT_EQ(service_.list_models(server_.url(models), "k", false).error(), "ai-provider:invalid_response");
}

TEST_F(AiCompletionTest, ModelListingHasItsOwnTimeLimit) {
  EXPECT_EQ(AiProviderSettings{}.model_list_timeout, std::chrono::milliseconds(15000));
  AiProviderSettings s = settings();
  s.model_list_timeout = std::chrono::milliseconds(300);
  AiProviderService service(env_, s);
  server_.script({{{"hold", 16}, {"body", R"({"data":[]})"}}});
  EXPECT_EQ(service.list_models(server_.url("/v1/models"), "k", false).error(), "ai-provider:timeout");
}

TEST_F(AiCompletionTest, TheKeyAppearsInNoError) {
  const std::string key = "sk-test-SECRET";
  AiProviderServer second;
  server_.script({{{"status", 401}, {"body", "bad key " + key}},
                  {{"body", "not json " + key}},
                  {{"status", 302}, {"headers", {{"Location", second.url("/?" + key)}}}},
                  {{"hold", 30}}});
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  std::vector<std::string> errors;
  for (int i = 0; i < 4; ++i) {
    Json request = minimal(server_.url(kPath));
    request["apiKey"] = key;
    request["timeoutMs"] = 300;
    errors.push_back(error_of(request));
  }
  Json refused = minimal("http://" + key + "@127.0.0.1/");
  refused["apiKey"] = key;
  errors.push_back(error_of(refused));
  errors.push_back(service_.list_models(server_.url("/v1/models"), key + "\n\x01", false).error());
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  for (const auto& e : errors) EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  EXPECT_EQ(errors[0], "ai-provider:http_error:401");
  EXPECT_EQ(errors[1], "ai-provider:invalid_response");
  EXPECT_EQ(errors[2], "ai-provider:http_error:302");
  EXPECT_EQ(errors[3], "ai-provider:timeout");
  EXPECT_EQ(errors[4], "ai-provider:invalid_config");
  EXPECT_EQ(errors[5], "ai-provider:invalid_config");
}

}  // namespace

/*
 * Pins how a JSON request becomes a typed record and which records are then accepted, two steps
 * that the tests keep apart. parse_ai_provider_request looks at shape and types and fails with a
 * text naming the problem; check_ai_request_fields looks at ranges and contents and fails with the
 * single code "ai-provider:invalid_request". The field cases start from a request that passes both
 * steps and change one member, so a refusal can be pinned on that member. The last tests measure
 * the byte budget shared by array contents and call the smaller helper rules directly.
 */
#include "ai_provider/records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payload/json.h"
#include "payload/read.h"
#include "payload/write.h"

namespace {

using namespace ai_provider;
using payload::Json;

const std::string kUrl = "https://api.example.com/v1/chat/completions";

// The nested braces in messages give an array holding one object, which the first test confirms by
// expecting exactly one message.
Json minimal() {
  return Json{{"url", kUrl}, {"apiKey", "k"}, {"model", "m"}, {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}};
}

// Overwrites a member minimal() already has and adds one it lacks: "model" replaces "m", while
// "maxTokens" becomes a new member. The value is not examined here, so wrong ones can be passed on
// purpose.
Json with(const std::string& key, Json value) {
  Json request = minimal();
  request[key] = std::move(value);
  return request;
}

Json user(Json content) { return Json{{"role", "user"}, {"content", std::move(content)}}; }
// Each 'x' is one byte and one code point, so cases built from this give the same count in either
// unit.
Json text_part(std::size_t characters) { return Json{{"type", "text"}, {"text", std::string(characters, 'x')}}; }
Json image_part(const std::string& url) { return Json{{"type", "image_url"}, {"image_url", {{"url", url}}}}; }
// Takes a vector so that callers can repeat one message many times without writing it out.
Json messages(std::vector<Json> list) { return Json(std::move(list)); }

TEST(AiRequestRecordTest, ReadsTheObjectForm) {
  auto request = parse_ai_provider_request(minimal());
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->url, kUrl);
  EXPECT_EQ(request->messages.size(), 1u);
  EXPECT_EQ(request->messages[0].content, "hi");
  EXPECT_FALSE(request->max_tokens);
  EXPECT_FALSE(request->temperature);
  EXPECT_FALSE(request->timeout_ms);
  EXPECT_FALSE(request->allow_private_http);
  EXPECT_FALSE(request->diagnostics);
  EXPECT_FALSE(request->request_id);
  EXPECT_TRUE(check_ai_request_fields(*request));

  // The second request covers the looser input the reader accepts: a message given as a
  // two-element array, an explicit null, an integer where a floating point value is stored, and an
  // unknown member "other" that does not cause a failure.
  auto full = parse_ai_provider_request(Json::parse(
      R"({"url":"u","apiKey":"k","model":"m","messages":[["user","hi"]],"maxTokens":null,"temperature":1,)"
      R"("timeoutMs":500,"reasoningEffort":"low","allowPrivateHttp":true,"diagnostics":true,"requestId":"r-1","other":1})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->messages[0].role, "user");
  // A null maxTokens reads the same as an absent one. The boolean fields differ: a null there is a
  // reading failure, as the next test shows.
  EXPECT_FALSE(full->max_tokens);
  EXPECT_EQ(full->temperature, 1.0);
  EXPECT_EQ(full->timeout_ms, 500u);
  EXPECT_TRUE(full->allow_private_http);
  EXPECT_EQ(full->request_id, "r-1");
}

// Texts are compared whole, so rewording a message in the reader breaks this test. The inputs
// cover a wrong top-level type, arrays that are too short or too long, missing members, number
// types, null booleans and malformed messages. A three-element array is reported as needing 11
// elements, although four are enough to succeed.
TEST(AiRequestRecordTest, ReadingFailuresCarryTheReadersTexts) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"("x")", "invalid type: string \"x\", expected struct AiProviderNativeRequest"},
      {R"(7)", "invalid type: integer `7`, expected struct AiProviderNativeRequest"},
      {R"(["u","k","m"])", "invalid length 3, expected struct AiProviderNativeRequest with 11 elements"},
      {R"(["u","k","m",[],null,null,null,null,false,false,null,1])", "invalid length 12, expected fewer elements in array"},
      {R"({"url":"u","apiKey":"k","model":"m"})", "missing field `messages`"},
      {R"({"url":"u","apiKey":"k","model":"m","messages":[],"maxTokens":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"url":"u","apiKey":"k","model":"m","messages":[],"maxTokens":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"url":"u","apiKey":"k","model":"m","messages":[],"allowPrivateHttp":null})",
       "invalid type: null, expected a boolean"},
      {R"({"url":"u","apiKey":"k","model":"m","messages":[],"diagnostics":null})", "invalid type: null, expected a boolean"},
      {R"({"url":"u","apiKey":"k","model":"m","messages":[{"role":"user"}]})", "missing field `content`"},
      {R"({"url":"u","apiKey":"k","model":"m","messages":[["user"]]})",
       "invalid length 1, expected struct AiProviderNativeMessage with 2 elements"},
      {R"({"url":"u","apiKey":"k","model":"m","messages":["hi"]})",
       "invalid type: string \"hi\", expected struct AiProviderNativeMessage"},
  };
  for (const auto& c : cases) {
    auto request = parse_ai_provider_request(Json::parse(c.json));
    // Must be fatal, because the next line reads error(), which exists only when reading failed.
    ASSERT_FALSE(request) << c.json;
    EXPECT_EQ(request.error(), c.error) << c.json;
  }
  // Reads the text straight into the record instead of through a Json value, so the repeated `url`
  // has to be noticed while the text is being read. Only the start of the error is compared, which
  // leaves room for whatever follows it.
  auto duplicate = payload::from_text<AiProviderNativeRequest>(R"({"url":"u","url":"v","apiKey":"k","model":"m","messages":[]})");
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().starts_with("duplicate field `url`")) << duplicate.error();
}

// The positions are counted from zero: url, apiKey, model and messages fill 0 to 3 and must be
// present, and what follows may be left out. Missing booleans then read as false and missing
// optional values as empty.
TEST(AiRequestRecordTest, TheArrayFormTakesAbsentValuesAfterPositionThree) {
  auto four = parse_ai_provider_request(Json::parse(R"(["u","k","m",[{"role":"user","content":"hi"}]])"));
  ASSERT_TRUE(four) << four.error();
  EXPECT_FALSE(four->allow_private_http);
  EXPECT_FALSE(four->request_id);
  // Values are taken purely by order, so reordering the record's fields would change the meaning
  // of this form. Here 7 lands in max_tokens, 0.5 in temperature, "max" in reasoning_effort and
  // "id" in request_id. The empty message list is fine because reading does not judge how many
  // messages there are.
  auto eleven = parse_ai_provider_request(Json::parse(R"(["u","k","m",[],7,0.5,9,"max",true,false,"id"])"));
  ASSERT_TRUE(eleven) << eleven.error();
  EXPECT_EQ(eleven->max_tokens, 7u);
  EXPECT_EQ(eleven->temperature, 0.5);
  EXPECT_EQ(eleven->reasoning_effort, "max");
  EXPECT_TRUE(eleven->allow_private_http);
  EXPECT_EQ(eleven->request_id, "id");
}

// Each limit is tried on both sides where it has one, such as 16384 and 16385 for maxTokens. The
// requests are well formed for the reader even when a value is unacceptable: null content, for
// example, is read without complaint and refused only by the field check.
TEST(AiRequestRecordTest, FieldRules) {
  // Ends right after the comma, so used alone it gives an image with an empty payload, and a case
  // adds its own base64 text to it.
  const std::string image = "data:image/png;base64,";
  struct Case {
    std::string what;
    Json request;
    bool valid;
  };
  std::vector<Json> thirteen(13, user("hi"));
  std::vector<Json> twelve(12, user("hi"));
  // Some results depend on how a length is counted. The "model 256" value is 258 characters with
  // its outer spaces, so the limit applies after trimming; 256 two-byte characters are 512 bytes
  // yet pass, so it counts code points. Two text parts of 25001 make 50002, over the 50000 that
  // one message may hold in total, though either part alone would fit. An image payload of 6
  // characters fails because base64 here must come in groups of four, and "A===" fails although
  // its length is right.
  const std::vector<Case> cases = {
      {"maxTokens 0", with("maxTokens", 0), false},
      {"maxTokens 16384", with("maxTokens", 16384), true},
      {"maxTokens 16385", with("maxTokens", 16385), false},
      {"temperature 0", with("temperature", 0), true},
      {"temperature 2", with("temperature", 2), true},
      {"temperature 2.0001", with("temperature", 2.0001), false},
      {"temperature -0.1", with("temperature", -0.1), false},
      {"timeoutMs 180000", with("timeoutMs", 180000), true},
      {"timeoutMs 180001", with("timeoutMs", 180001), false},
      {"timeoutMs 0", with("timeoutMs", 0), false},
      {"apiKey spaces", with("apiKey", "   "), false},
      {"apiKey padded", with("apiKey", "  k  "), true},
      {"apiKey tab", with("apiKey", "a\tb"), false},
      {"apiKey NEL", with("apiKey", "a\xC2\x85" "b"), false},
      {"apiKey DEL", with("apiKey", "a\x7F" "b"), false},
      {"apiKey NBSP inside", with("apiKey", "a\xC2\xA0" "b"), true},
      {"apiKey 8192", with("apiKey", std::string(8192, 'k')), true},
      {"apiKey 8193", with("apiKey", std::string(8193, 'k')), false},
      {"model 256", with("model", " " + std::string(256, 'm') + " "), true},
      {"model 257", with("model", std::string(257, 'm')), false},
      {"model 256 code points", with("model", [] { std::string s; for (int i = 0; i < 256; ++i) s += "\xC3\xA9"; return s; }()), true},
      {"model blank", with("model", " \n "), false},
      {"no messages", with("messages", Json::array()), false},
      {"12 messages", with("messages", messages(twelve)), true},
      {"13 messages", with("messages", messages(thirteen)), false},
      {"role tool", with("messages", messages({Json{{"role", "tool"}, {"content", "x"}}})), false},
      {"role User", with("messages", messages({Json{{"role", "User"}, {"content", "x"}}})), false},
      {"role developer", with("messages", messages({Json{{"role", "developer"}, {"content", "x"}}})), false},
      {"system string", with("messages", messages({Json{{"role", "system"}, {"content", ""}}})), true},
      {"assistant array", with("messages", messages({Json{{"role", "assistant"}, {"content", Json::array({text_part(1)})}}})), false},
      {"null content", with("messages", messages({user(nullptr)})), false},
      {"object content", with("messages", messages({user(Json::object())})), false},
      {"string of 50000", with("messages", messages({user(std::string(50000, 'x'))})), true},
      {"string of 50001", with("messages", messages({user(std::string(50001, 'x'))})), false},
      {"empty parts", with("messages", messages({user(Json::array())})), false},
      {"8 parts", with("messages", messages({user(Json(std::vector<Json>(8, text_part(1))))})), true},
      {"9 parts", with("messages", messages({user(Json(std::vector<Json>(9, text_part(1))))})), false},
      {"text part of 50000", with("messages", messages({user(Json::array({text_part(50000)}))})), true},
      {"two text parts of 25001", with("messages", messages({user(Json::array({text_part(25001), text_part(25001)}))})), false},
      {"unknown part type", with("messages", messages({user(Json::array({Json{{"type", "audio"}}}))})), false},
      {"png image", with("messages", messages({user(Json::array({image_part(image + "AAAA")}))})), true},
      {"jpeg image, padded", with("messages", messages({user(Json::array({image_part("data:image/jpeg;base64,AA==")}))})), true},
      {"gif image", with("messages", messages({user(Json::array({image_part("data:image/gif;base64,AAAA")}))})), false},
      {"nothing after the comma", with("messages", messages({user(Json::array({image_part(image)}))})), false},
      {"no comma", with("messages", messages({user(Json::array({image_part("data:image/png;base64")}))})), false},
      {"6 characters", with("messages", messages({user(Json::array({image_part(image + "AAAAAA")}))})), false},
      {"three =", with("messages", messages({user(Json::array({image_part(image + "A===")}))})), false},
      {"bad character", with("messages", messages({user(Json::array({image_part(image + "AA-A")}))})), false},
      {"detail low", with("messages", messages({user(Json::array({Json{{"type", "image_url"}, {"image_url", {{"url", image + "AAAA"}, {"detail", "low"}}}}}))})), true},
      {"detail medium", with("messages", messages({user(Json::array({Json{{"type", "image_url"}, {"image_url", {{"url", image + "AAAA"}, {"detail", "medium"}}}}}))})), false},
      {"detail null", with("messages", messages({user(Json::array({Json{{"type", "image_url"}, {"image_url", {{"url", image + "AAAA"}, {"detail", nullptr}}}}}))})), false},
      {"reasoningEffort medium", with("reasoningEffort", "medium"), false},
      {"reasoningEffort HIGH", with("reasoningEffort", "HIGH"), false},
      {"reasoningEffort max", with("reasoningEffort", "max"), true},
      {"diagnostics", with("diagnostics", true), true},
  };
  for (const auto& c : cases) {
    auto request = parse_ai_provider_request(c.request);
    // A request that cannot be read would say nothing about the field rules, so the test stops
    // here instead of counting it as a refusal.
    ASSERT_TRUE(request) << c.what << ": " << request.error();
    auto checked = check_ai_request_fields(*request);
    EXPECT_EQ(static_cast<bool>(checked), c.valid) << c.what;
    // error() may be read only after a failure. A case that passes when it should not has already
    // been reported by the line above.
    if (!checked) {
      EXPECT_EQ(checked.error(), "ai-provider:invalid_request") << c.what;
    }
  }
}

// An image content whose compact form is exactly `bytes` long; an extra member
// of the part (passed on unexamined) makes up the last few bytes.
Json content_of_bytes(std::size_t bytes) {
  // Builds the same shape for any pair of lengths. The letters 'A' and 'p' need no escaping in
  // JSON, so each one adds exactly one byte to the compact form.
  const auto build = [](std::size_t payload_length, std::size_t pad) {
    return Json::array({Json{{"type", "image_url"},
                             {"pad", std::string(pad, 'p')},
                             {"image_url", {{"url", "data:image/png;base64," + std::string(payload_length, 'A')}}}}});
  };
  std::string compact;
  payload::write_value(compact, build(0, 0));
  // What is left after the fixed text around the two strings. The subtraction is unsigned, so
  // bytes must be at least the size of the empty form.
  const std::size_t remaining = bytes - compact.size();
  // The image payload must stay a multiple of four to be valid, so it takes the rounded-down share
  // and the pad takes the remaining 0 to 3 bytes. With 10 bytes left, the payload gets 8 and the
  // pad 2.
  Json content = build(remaining - remaining % 4, remaining % 4);
  // Emptied before reuse so that the size compared below belongs to the final content alone.
  compact.clear();
  payload::write_value(compact, content);
  // A fatal ASSERT cannot be used here, because it returns without a value and this function must
  // return one.
  EXPECT_EQ(compact.size(), bytes);
  return content;
}

// Two contents of 4194304 bytes add up to 8388608, which is 8 MiB, and pass. Two of 4194305 add up
// to 8388610 and fail. The size is that of the compact form, which is why the helper measures with
// the same writer.
TEST(AiRequestRecordTest, ArrayContentsShareOneByteBudget) {
  const Json half = content_of_bytes(4194305);
  auto one = parse_ai_provider_request(with("messages", messages({user(half), user("and a string")})));
  ASSERT_TRUE(one);
  EXPECT_TRUE(check_ai_request_fields(*one));
  // Each content is within the limit; together they are one byte over.
  auto two = parse_ai_provider_request(with("messages", messages({user(half), user(half)})));
  ASSERT_TRUE(two);
  EXPECT_EQ(check_ai_request_fields(*two).error(), "ai-provider:invalid_request");
  const Json smaller = content_of_bytes(4194304);
  auto fits = parse_ai_provider_request(with("messages", messages({user(smaller), user(smaller)})));
  ASSERT_TRUE(fits);
  EXPECT_TRUE(check_ai_request_fields(*fits));
}

// The type of a part is not looked at: "ab" gives 2 and "cde" in an image part gives 3, making 5.
// The numeric text and the bare string "x" add nothing and cause no failure.
TEST(AiRequestRecordTest, PartTextCountsEveryStringTextMember) {
  const Json parts = Json::parse(R"([{"type":"text","text":"ab"},{"type":"image_url","text":"cde"},{"text":5},"x"])");
  EXPECT_EQ(count_ai_part_text(parts), 5u);
  // Two characters of two bytes each count as 2, so the total is in code points and not bytes.
  EXPECT_EQ(count_ai_part_text(Json::array({Json{{"text", "\xC3\xA9\xC3\xA9"}}})), 2u);
  EXPECT_TRUE(is_allowed_reasoning_effort("low"));
  // The effort must match exactly; a trailing space is not trimmed away as it is for the model
  // name.
  EXPECT_FALSE(is_allowed_reasoning_effort("low "));
  EXPECT_FALSE(is_valid_ai_api_key(""));
  // The bytes C2 9F encode U+009F, the last of the C1 control characters. The three-byte character
  // below is not a control character and is accepted, so the rule does not limit keys to ASCII.
  EXPECT_FALSE(is_valid_ai_api_key("a\xC2\x9F"));
  EXPECT_TRUE(is_valid_ai_api_key("\xE4\xBD\xA0"));
}

}  // namespace

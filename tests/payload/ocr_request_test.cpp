/*
 * Follows an OCR request from JSON to decision: the reader turns it into a record, the gate
 * decides by window label and capture session whether the action is allowed, and separate routines
 * check the image and the request id. The cancellation table links a cancel request to a
 * recognition that is running or has yet to start. Its clock can be injected, so expiry is tested
 * without waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "payload/base64.h"
#include "payload/command_args.h"
#include "payload/ocr_request.h"
#include "records_support.h"

namespace {

using namespace records_test;
using payload::OcrAction;
using payload::OcrRequest;

// The capture session that is active now is number 7.
base::Status session_is_seven(const Json& probe) {
  // The probe must always contain the key, since at() throws without it. The type is tested before
  // get() because a request without a session has no number to convert.
  const auto& session = probe.at("session");
  if (session.is_number_unsigned() && session.get<std::uint64_t>() == 7) return {};
  return base::fail("screenshot:expired");
}

OcrRequest request_of(std::string_view text) {
  // EXPECT is used because ASSERT cannot leave a function that returns a value. A failed read is
  // reported and the test goes on with a default request.
  auto r = payload::read_ocr_request(parse(text));
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r ? *r : OcrRequest{};
}

TEST(OcrRequest, Reader) {
  const Json args = parse(R"({"request":{"action":"status","extra":1}})");
  EXPECT_EQ(payload::read_command_arg<OcrRequest>(&args, "local_ocr", "request").error(),
            "invalid args `request` for command `local_ocr`: unknown field `extra`, expected one of `action`, "
            "`requestId`, `session`, `image`");
  // Only the action is required. A missing request id becomes an empty string, whereas a missing
  // session or image stays empty as an optional.
  const OcrRequest plain = request_of(R"({"action":"status"})");
  EXPECT_EQ(plain.request_id, "");
  EXPECT_EQ(plain.session, std::nullopt);
  EXPECT_EQ(request_of(R"({"action":"recognize","session":null,"image":null})").image, std::nullopt);
  // The array form follows the field order and may stop before the image.
  const OcrRequest positional = request_of(R"(["cancel","r-1",3])");
  EXPECT_EQ(positional.request_id, "r-1");
  EXPECT_EQ(positional.session, 3u);
  // Null is refused for the request id although session and image accept it. An array of five
  // fails because the record has four fields.
  const Case failures[] = {
      {R"({"requestId":"x"})", "missing field `action`"},
      {R"({"action":"cancel","requestId":null})", "invalid type: null, expected a string"},
      {R"({"action":"status","session":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"action":"status","session":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"[]", "invalid length 0, expected struct Request with 4 elements"},
      {R"(["status","",null,null,1])", "invalid length 5, expected fewer elements in array"},
      {"\"status\"", "invalid type: string \"status\", expected struct Request"},
  };
  for (const auto& c : failures) EXPECT_EQ(value_error<OcrRequest>(c.input), c.expected) << c.input;
}

TEST(OcrRequest, GateByWindowAndSession) {
  struct GateCase {
    const char* label;
    const char* request;
    const char* error;  // null: allowed
  };
  // For the capture window the session is checked before the action: "install" with session 6
  // reports expiry, and with session 7 it is forbidden. The main window needs no session. Action
  // names reach the gate as plain text, so "Status" reads without error and is refused only here.
  const GateCase cases[] = {
      {"main", R"({"action":"status"})", nullptr},
      {"main", R"({"action":"install"})", nullptr},
      {"main", R"({"action":"Status"})", "ocr:forbidden"},
      {"main", R"({"action":"translate"})", "ocr:forbidden"},
      {"screenshot-capture", R"({"action":"install","session":7})", "ocr:forbidden"},
      {"screenshot-capture", R"({"action":"remove","session":7})", "ocr:forbidden"},
      {"screenshot-capture", R"({"action":"cancel-install","session":7})", "ocr:forbidden"},
      {"screenshot-capture", R"({"action":"install","session":6})", "screenshot:expired"},
      {"screenshot-capture", R"({"action":"recognize"})", "screenshot:expired"},
      {"screenshot-capture", R"({"action":"recognize","session":7})", nullptr},
      {"screenshot-capture", R"({"action":"open-manager","session":7})", nullptr},
      {"screenshot-history", R"({"action":"status"})", "ocr:forbidden"},
      {"", R"({"action":"cancel"})", "ocr:forbidden"},
  };
  for (const auto& c : cases) {
    auto decision = payload::gate_ocr_request(c.label, request_of(c.request), session_is_seven);
    if (c.error) {
      ASSERT_FALSE(decision) << c.label << " " << c.request;
      EXPECT_EQ(decision.error(), c.error) << c.label << " " << c.request;
    } else {
      EXPECT_TRUE(decision) << c.label << " " << c.request;
    }
  }
  auto decision = payload::gate_ocr_request("screenshot-capture", request_of(R"({"action":"cancel","session":7})"),
                                            session_is_seven);
  ASSERT_TRUE(decision);
  // The decision carries the caller and the action as enum values, so later code need not compare
  // strings again.
  EXPECT_EQ(decision->caller, payload::OcrCaller::Capture);
  EXPECT_EQ(decision->action, OcrAction::Cancel);
}

TEST(OcrRequest, ImageChecks) {
  const std::string png = "data:image/png;base64,";
  const std::string jpeg = "data:image/jpeg;base64,";
  // An absent image is an invalid input, while a present but malformed one is an invalid image.
  EXPECT_EQ(payload::decode_ocr_image(std::nullopt).error(), "ocr:invalid-input");
  // A prefix with nothing behind it decodes to no bytes and is not an error at this stage.
  EXPECT_EQ(payload::decode_ocr_image(png).value(), std::vector<std::uint8_t>{});
  EXPECT_EQ(payload::decode_ocr_image(jpeg + "aGk=").value(), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(payload::decode_ocr_image(png + "aGk=").value(), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(payload::decode_ocr_image(jpeg + "aGk").error(), "ocr:invalid-image");
  EXPECT_EQ(payload::decode_ocr_image("data:image/gif;base64,aGk=").error(), "ocr:invalid-image");
  // This text is as long as the PNG prefix, so a check of length alone would let it through.
  EXPECT_EQ(payload::decode_ocr_image("data:image/jpeg;base64").error(), "ocr:invalid-image");  // 22 bytes
  EXPECT_EQ(payload::decode_ocr_image("data:image/png").error(), "ocr:invalid-image");
  EXPECT_EQ(payload::decode_ocr_image("DATA:image/png;base64,aGk=").error(), "ocr:invalid-image");

  // 35651584 bytes pass the size check; one more is too large.
  std::string at_limit = png + std::string(payload::kOcrImageMaxBytes - png.size(), 'A');
  ASSERT_EQ(at_limit.size(), 35651584u);
  // No data URL of exactly this length is canonical Base64, so it gets past the
  // size check to the decoder.
  EXPECT_EQ(payload::decode_ocr_image(at_limit).error(), "ocr:invalid-image");
  // Two characters fewer leave 35651560, or 8912890 full groups, which decode to 26738670 bytes.
  const std::string large = png + std::string(payload::kOcrImageMaxBytes - png.size() - 2, 'A');
  auto decoded = payload::decode_ocr_image(large);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->size(), (35651584u - 24u) / 4 * 3);
  at_limit.push_back('A');
  // The different error shows that the size is checked before any decoding.
  EXPECT_EQ(payload::decode_ocr_image(at_limit).error(), "ocr:image-too-large");
}

TEST(OcrRequest, RequestIds) {
  EXPECT_TRUE(payload::is_valid_ocr_request_id("A-z_0.9"));
  EXPECT_TRUE(payload::is_valid_ocr_request_id(std::string(80, 'x')));
  // Ids have 1 to 80 characters, so 81 is the first length refused.
  EXPECT_FALSE(payload::is_valid_ocr_request_id(std::string(81, 'x')));
  EXPECT_FALSE(payload::is_valid_ocr_request_id(""));
  EXPECT_FALSE(payload::is_valid_ocr_request_id("a b"));
  EXPECT_FALSE(payload::is_valid_ocr_request_id("a\xc3\xa9"));
  // The window label is part of the key, so equal ids from two windows do not cancel each other.
  EXPECT_EQ(payload::ocr_cancel_key("main", "r1"), "main:r1");
}

TEST(OcrCancellations, CancelBeforeStartEndsTheRecognition) {
  std::uint64_t now = 1'000'000;
  // The lambda captures the variable by reference, so raising it moves the clock of the table, in
  // milliseconds.
  payload::OcrCancellations table([&] { return now; });
  OcrRequest cancel = request_of(R"({"action":"cancel","requestId":"job-1"})");
  for (const char* bad : {"", "a b", "x"}) {
    OcrRequest r = cancel;
    // "x" is only a marker here and is replaced by an id of 81 characters.
    r.request_id = std::string(bad) == "x" ? std::string(81, 'x') : bad;
    EXPECT_EQ(payload::cancel_ocr_request("main", r, table).error(), "ocr:invalid-input");
  }
  ASSERT_TRUE(payload::cancel_ocr_request("main", cancel, table));
  EXPECT_TRUE(table.begin("screenshot-capture:job-1"));  // the other window is not affected
  table.end("screenshot-capture:job-1");
  // One millisecond before the limit the cancellation still counts.
  now += 59'999;
  EXPECT_EQ(table.begin("main:job-1").error(), "ocr:cancelled");
  // The pending entry was used up.
  auto again = table.begin("main:job-1");
  ASSERT_TRUE(again);
  // The key has to be released first; while it is running, a cancel would set its flag instead of
  // leaving a pending entry.
  table.end("main:job-1");

  // After 60 s a pending cancellation no longer applies.
  ASSERT_TRUE(payload::cancel_ocr_request("main", cancel, table));
  now += 60'000;
  EXPECT_TRUE(table.begin("main:job-1"));
}

TEST(OcrCancellations, RunningRecognitionSeesItsFlag) {
  payload::OcrCancellations table;
  auto flag = table.begin("main:r");
  ASSERT_TRUE(flag);
  std::thread canceller([&] { table.cancel("main:r"); });
  canceller.join();
  // The caller polls the flag that begin() handed out. Joining the thread first makes sure the
  // cancel has finished before the flag is read.
  EXPECT_TRUE((*flag)->load());
  // Cancelling a running key leaves nothing pending, otherwise the next recognition under that key
  // would be ended too.
  EXPECT_EQ(table.pending_count(), 0u);
}

TEST(OcrCancellations, AtMost32PendingAndOldOnesExpire) {
  std::uint64_t now = 5'000'000;
  payload::OcrCancellations table([&] { return now; });
  // The ids run from 0 to 32, one more than the table holds. Earlier entries are kept and the
  // newest is refused.
  for (int i = 0; i < 33; ++i) table.cancel("main:id" + std::to_string(i));
  EXPECT_EQ(table.pending_count(), 32u);
  EXPECT_TRUE(table.begin("main:id32"));  // the 33rd was dropped silently
  EXPECT_EQ(table.begin("main:id31").error(), "ocr:cancelled");
  now += 60'000;
  // Beginning id31 used up one entry, so 31 remain, all of them 60 seconds old. Only the new one
  // is left after the cleanup.
  table.cancel("main:late");  // expired entries go before the insertion
  EXPECT_EQ(table.pending_count(), 1u);
}

}  // namespace

/*
 * Pins the accelerator's wire format: the exact JSON of requests and responses, what the parsers
 * and the path text decoder refuse, which parsed requests validation lets through, and how frames
 * follow each other on one stream. Parsing and validation are separate stages, so a request can
 * parse and still be refused for its values. Nearly every refusal carries the code
 * "file-search:protocol"; the exceptions are a bad scope policy and a stream that has run out,
 * which have codes of their own.
 */
#include "native_runtime/file_search/accelerator/messages.h"

#include <gtest/gtest.h>

#include "native_runtime/file_search/worker/frame.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
using acc::AcceleratorRequest;
using acc::AcceleratorResponse;

// Exactly 32 hex digits, the one length validation accepts; the cases below cut or extend it by
// one.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

TEST(AcceleratorMessages, GoldenTexts) {
  EXPECT_EQ(acc::serialize_accelerator_request(acc::request::Hello{4, 1234, kNonce}),
            R"({"kind":"hello","version":4,"process":1234,"nonce":")" + kNonce + R"("})");
  // Absent optionals are written as explicit nulls, yet the parser also takes them left out and
  // the fields in another order, so the text parsed further down gives the same value.
  const AcceleratorResponse done = acc::response::Done{305419896, std::nullopt, std::nullopt};
  EXPECT_EQ(acc::serialize_accelerator_response(done),
            R"({"kind":"done","serial":305419896,"journal_id":null,"next_usn":null})");
  EXPECT_EQ(acc::parse_accelerator_response(R"({"serial":305419896,"kind":"done"})"), done);
  // The text is base64 over two bytes per character, low byte first: 14 characters make 28 bytes,
  // which leave one byte over in the last group and so end in "==".
  EXPECT_EQ(acc::encode_path_text("/mnt/win/a.txt"), "LwBtAG4AdAAvAHcAaQBuAC8AYQAuAHQAeAB0AA==");
  EXPECT_EQ(acc::decode_path_text("LwBtAG4AdAAvAHcAaQBuAC8AYQAuAHQAeAB0AA=="), "/mnt/win/a.txt");
  EXPECT_EQ(acc::serialize_accelerator_response(acc::response::Rescan{acc::RescanReason::DirectoryHistoryLimit}),
            R"({"kind":"rescan","reason":"directory-history-limit"})");
}

TEST(AcceleratorMessages, EveryKindRoundTrips) {
  const AcceleratorRequest requests[] = {
      acc::request::Hello{4, 7, kNonce},
      acc::request::Scan{acc::encode_path_text("/mnt/win"), {acc::encode_path_text("/mnt/win/a")}, std::nullopt},
      acc::request::Journal{"Lw==", 18446744073709551615u, -5, {"Lw=="}, native_runtime::file_search::Spec{1, {}, {}}},
      acc::request::Stop{}};
  for (const auto& request : requests)
    EXPECT_EQ(acc::parse_accelerator_request(acc::serialize_accelerator_request(request)), request);
  const AcceleratorResponse responses[] = {
      acc::response::Ready{4, kNonce},
      acc::response::Files{{acc::Metadata{"Lw==", 12, std::nullopt, false, true}}},
      acc::response::Progress{99},
      acc::response::Done{1, 2, -3},
      acc::response::Rescan{acc::RescanReason::JournalExpired},
      acc::response::Error{"file-search:volume"}};
  for (const auto& response : responses)
    EXPECT_EQ(acc::parse_accelerator_response(acc::serialize_accelerator_response(response)), response);
}

TEST(AcceleratorMessages, ReadingIsStrict) {
  // Each text breaks one rule: the kind's letter case, an unknown field, a missing required field,
  // a duplicate key, 2^32 where 32 bits must hold it, a fraction, an unknown reason, no kind, and
  // text after the object.
  const char* refused[] = {
      R"({"kind":"Files","items":[]})",
      R"({"kind":"files","items":[{"path":"Lw==","deleted":false,"directory":false,"name":"a"}]})",
      R"({"kind":"files","items":[{"path":"Lw==","deleted":false}]})",
      R"({"kind":"ready","version":4,"nonce":"x","nonce":"y"})",
      R"({"kind":"ready","version":4294967296,"nonce":"x"})",
      R"({"kind":"progress","records":1.5})",
      R"({"kind":"rescan","reason":"other"})",
      R"({"version":4})",
      R"({"kind":"done","serial":1} x)",
  };
  for (const char* text : refused) {
    auto parsed = acc::parse_accelerator_response(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "file-search:protocol") << text;
  }
  // A stop ignores whatever else it carries.
  EXPECT_EQ(acc::parse_accelerator_request(R"({"kind":"stop","why":1})"), AcceleratorRequest(acc::request::Stop{}));
  // The leniency for a stop does not extend to other kinds: one unknown field refuses a hello.
  EXPECT_FALSE(acc::parse_accelerator_request(R"({"kind":"hello","version":4,"process":1,"nonce":"a","x":1})"));
}

TEST(AcceleratorMessages, PathTextDecodesOnlyCanonicalEvenBytes) {
  EXPECT_EQ(acc::decode_path_text(""), "");
  // In order: padding left off, unused bits of the last digit not zero, three bytes where pairs
  // are needed, a space inside, and a newline after the padding. Accepting the second would give
  // one path two spellings.
  for (const char* text : {"LwBtAG4AdAAvAHcAaQBuAC8AYQAuAHQAeAB0AA", "LwBtAG4AdAAvAHcAaQBuAC8AYQAuAHQAeAB0AB==",
                           "LwB0", "Lw B0", "Lw==\n"}) {
    auto decoded = acc::decode_path_text(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), "file-search:protocol");
  }
}

// Keeps the volume valid, so that the roots alone decide the outcome of a case.
AcceleratorRequest scan_with_roots(std::vector<std::string> roots) {
  return acc::request::Scan{acc::encode_path_text("/mnt/win"), std::move(roots), std::nullopt};
}

TEST(AcceleratorMessages, Validation) {
  struct Case {
    std::string name;
    AcceleratorRequest request;
    bool valid;
  };
  const std::string root8k(8192, 'A');
  // The roots are limited together as well as singly: 32 * 8192 = 262144 characters pass, and one
  // more in any root, here the 18th, fails. That root is still far below the 90000 a single root
  // may have.
  std::vector<std::string> full(32, root8k);
  std::vector<std::string> over = full;
  over[17] += "A";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const Case cases[] = {
      {"no roots", scan_with_roots({}), false},
      {"33 roots", scan_with_roots(std::vector<std::string>(33, "Lw==")), false},
      {"32 roots of 8192", scan_with_roots(full), true},
      {"one more character", scan_with_roots(over), false},
      {"root of 90000", scan_with_roots({std::string(90000, 'A')}), true},
      {"root of 90001", scan_with_roots({std::string(90001, 'A')}), false},
      {"hello", acc::request::Hello{4, 1, kNonce}, true},
      {"version 3", acc::request::Hello{3, 1, kNonce}, false},
      {"process 0", acc::request::Hello{4, 0, kNonce}, false},
      {"31 digits", acc::request::Hello{4, 1, kNonce.substr(1)}, false},
      {"33 digits", acc::request::Hello{4, 1, kNonce + "0"}, false},
      {"a g", acc::request::Hello{4, 1, "g" + kNonce.substr(1)}, false},
      {"upper case", acc::request::Hello{4, 1, upper}, true},
      {"relative volume", acc::request::Scan{acc::encode_path_text("mnt/win"), {"Lw=="}, std::nullopt}, false},
      {"volume with ..", acc::request::Scan{acc::encode_path_text("/mnt/../win"), {"Lw=="}, std::nullopt}, false},
      {"volume with .", acc::request::Scan{acc::encode_path_text("/mnt/./win"), {"Lw=="}, std::nullopt}, false},
      {"volume not text", acc::request::Journal{"Lw", 1, 1, {"Lw=="}, std::nullopt}, false},
      {"stop", acc::request::Stop{}, true},
  };
  for (const auto& c : cases) {
    auto result = acc::validate_accelerator_request(c.request);
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    // The error is compared only for refused cases, as a valid result holds none.
    if (!result) {
      EXPECT_EQ(result.error(), "file-search:protocol") << c.name;
    }
  }
  // The policy builder's own error passes through.
  native_runtime::file_search::Spec relative{1, {{'a', 0}}, {}};
  auto policy = acc::validate_accelerator_request(
      acc::request::Scan{acc::encode_path_text("/mnt/win"), {"Lw=="}, relative});
  // The volume and the root would pass by themselves, so the refusal comes from the policy.
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error(), "file-search:scope-policy");
}

// The framed instances over an in-memory stream.
class MemoryStream : public native_runtime::file_search::FrameStream {
 public:
  // Too few bytes fail the read without moving the position. The subtraction cannot wrap, because
  // the position only advances by amounts already found to be there.
  bool read_exact(std::span<char> buffer) override {
    if (bytes.size() - position < buffer.size()) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), buffer.size(), buffer.begin());
    position += buffer.size();
    return true;
  }
  // Appends at the end whatever the read position is, so several frames can be written before the
  // first is read.
  bool write_all(std::string_view data) override {
    bytes += data;
    return true;
  }
  bool flush() override { return true; }
  std::string bytes;
  std::size_t position = 0;
};

TEST(AcceleratorMessages, FramedBackToBack) {
  MemoryStream stream;
  // Both frames lie in the buffer before any read. Each reader must take exactly its own frame, or
  // the next one would start at the wrong byte; the last read finds nothing left and reports a
  // disconnect.
  ASSERT_TRUE(acc::send_accelerator_request(stream, acc::request::Hello{4, 1, kNonce}));
  ASSERT_TRUE(acc::write_accelerator_response(stream, acc::response::Progress{5}));
  EXPECT_EQ(acc::read_accelerator_request(stream), AcceleratorRequest(acc::request::Hello{4, 1, kNonce}));
  EXPECT_EQ(acc::read_accelerator_response(stream), AcceleratorResponse(acc::response::Progress{5}));
  EXPECT_EQ(acc::read_accelerator_response(stream).error(), "file-search:service-disconnected");
}

}  // namespace

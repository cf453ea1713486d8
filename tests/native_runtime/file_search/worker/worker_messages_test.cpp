/*
 * Checks the JSON messages exchanged by the worker client and its child, the framed request reader
 * and the decoder for path bytes. Exact texts pin down the writers, tables of accepted and refused
 * texts pin down the readers, and a round trip joins the two for responses. Framed requests are
 * then read from in-memory descriptors, which adds the size limit to the parsing rules. The
 * message readers report refusals with one protocol code, whereas the path decoder has codes of
 * its own.
 */
#include "native_runtime/file_search/worker/worker_messages.h"

#include <gtest/gtest.h>

#include "native_runtime/file_search/worker/worker_path.h"
#include "worker_support.h"

namespace native_runtime::file_search {
namespace {

using namespace worker_response;

// The texts are compared character by character, so key order and spacing count. An absent policy,
// size, time or image is written as null rather than left out, although the reader accepts a
// missing key as well. The writer does not judge paths: an empty one is written as [].
TEST(WorkerMessages, WritersAreCompactTagFirstWithNullsAndByteArrays) {
  EXPECT_EQ(serialize_worker_request(worker_request::Normalize{{67, 0}}), R"({"action":"normalize","path":[67,0]})");
  EXPECT_EQ(serialize_worker_request(worker_request::Scan{{47, 0}, std::nullopt}),
            R"({"action":"scan","path":[47,0],"policy":null})");
  EXPECT_EQ(serialize_worker_request(worker_request::Scan{{}, Spec{1, {{1, 2}}, {}}}),
            R"({"action":"scan","path":[],"policy":{"version":1,"excluded":[[1,2]],"browsers":[]}})");
  EXPECT_EQ(serialize_worker_request(worker_request::Reveal{{1}, {2}}), R"({"action":"reveal","path":[1],"root":[2]})");
  EXPECT_EQ(serialize_worker_request(worker_request::Thumbnail{{1}, {2}}),
            R"({"action":"thumbnail","path":[1],"root":[2]})");
  EXPECT_EQ(serialize_worker_response(Files{{Row{{47, 0}, std::nullopt, 5}}}),
            R"({"kind":"files","rows":[{"path":[47,0],"size":null,"modified":5}]})");
  EXPECT_EQ(serialize_worker_response(Thumbnail{}), R"({"kind":"thumbnail","image":null})");
  EXPECT_EQ(serialize_worker_response(Done{3}), R"({"kind":"done","skipped":3})");
  EXPECT_EQ(serialize_worker_response(Error{}), R"({"kind":"error"})");
  EXPECT_EQ(serialize_worker_response(Normalized{{255}}), R"({"kind":"normalized","path":[255]})");
}

TEST(WorkerMessages, ResponseReaderTable) {
  struct Case {
    std::string text;
    std::optional<WorkerResponse> read;  // none: refused
  };
  // The tag may stand behind other keys, and an array with the values in order is read too.
  // Missing or null optional fields become empty, but a missing required field, a repeated key or
  // an unknown key is refused; the error answer alone may carry extra keys. Numbers must be whole,
  // without sign, fraction or exponent, and must fit: 18446744073709551616 is one more than 64
  // bits hold, and 256 is one more than a byte holds.
  const std::vector<Case> cases{
      {R"({"kind":"files","rows":[{"path":[47,0]}]})", Files{{Row{{47, 0}, std::nullopt, std::nullopt}}}},
      {R"({"kind":"files","rows":[{"path":[47,0],"size":-1}]})", std::nullopt},
      {R"({"kind":"files","rows":[{"size":1}]})", std::nullopt},
      {R"({"kind":"files","rows":[{"path":[47,0],"size":1.0}]})", std::nullopt},
      {R"({"kind":"files","rows":[{"path":[47,0],"size":1e2}]})", std::nullopt},
      {R"({"kind":"files","rows":[{"path":[47,0],"modified":18446744073709551616}]})", std::nullopt},
      {R"({"kind":"files","rows":[{"path":[256,0]}]})", std::nullopt},
      {R"({"kind":"files","rows":[{"path":[47,0],"path":[47,0]}]})", std::nullopt},
      {R"({"kind":"files","rows":[{"path":[47,0],"owner":1}]})", std::nullopt},
      {R"({"kind":"files"})", std::nullopt},
      {R"({"kind":"done","skipped":0,"extra":1})", std::nullopt},
      {R"({"kind":"done","skipped":2,"skipped":2})", std::nullopt},
      {R"({"kind":"done"})", std::nullopt},
      {R"({"skipped":4,"kind":"done"})", Done{4}},
      {R"(["done",4])", Done{4}},
      {R"({"kind":"error","error":"file-search:unavailable","code":7})", Error{}},
      {R"({"kind":"thumbnail"})", Thumbnail{}},
      {R"({"kind":"thumbnail","image":null})", Thumbnail{}},
      {R"({"kind":"thumbnail","image":[1,2]})", Thumbnail{std::vector<std::uint8_t>{1, 2}}},
      {R"({"kind":"Done","skipped":0})", std::nullopt},
      {R"({"kind":"done","kind":"done","skipped":0})", std::nullopt},
      {R"({"skipped":0})", std::nullopt},
      {R"("done")", std::nullopt},
      {R"({"kind":"done","skipped":0} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = parse_worker_response(c.text);
    if (!c.read) {
      EXPECT_EQ(read.error(), "file-search:protocol") << c.text;
    } else {
      // Stops the test before the dereference below if the text was refused.
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.text;
    }
  }
}

TEST(WorkerMessages, RequestReaderTable) {
  struct Case {
    std::string text;
    std::optional<WorkerRequest> read;
  };
  // A scan without a policy key reads as having none. The ban on repeated keys reaches into the
  // nested policy, and a key that belongs to another kind of message, such as rows or image,
  // counts as unknown.
  const std::vector<Case> cases{
      {R"({"action":"scan","path":[47,0]})", worker_request::Scan{{47, 0}, std::nullopt}},
      {R"({"path":[47,0],"action":"normalize"})", worker_request::Normalize{{47, 0}}},
      {R"({"action":"scan","path":[47,0],"policy":{"version":1,"excluded":[],"browsers":[],"excluded":[]}})",
       std::nullopt},
      {R"({"action":"scan","path":[47,0],"rows":[]})", std::nullopt},
      {R"({"action":"reveal","path":[47,0]})", std::nullopt},
      {R"({"action":"thumbnail","path":[1],"root":[2],"image":null})", std::nullopt},
      {R"(["thumbnail",[1],[2]])", worker_request::Thumbnail{{1}, {2}}},
  };
  for (const auto& c : cases) {
    const auto read = parse_worker_request(c.text);
    if (!c.read) {
      EXPECT_EQ(read.error(), "file-search:protocol") << c.text;
    } else {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.text;
    }
  }
}

TEST(WorkerMessages, WrittenMessagesReadBack) {
  // Picks values at the edges: a path byte that is not valid UTF-8, an empty row list, a row with
  // a size but no time, and the largest 64-bit count, which would lose digits if it passed through
  // a double.
  const std::vector<WorkerResponse> responses{
      Normalized{os::encode_path_bytes("/srv/\xFF")}, Files{{Row{os::encode_path_bytes("/a b"), 9, std::nullopt}}},
      Files{}, Thumbnail{std::vector<std::uint8_t>(300, 7)}, Done{UINT64_MAX}, Error{}};
  for (const auto& response : responses) {
    EXPECT_EQ(parse_worker_response(serialize_worker_response(response)).value(), response);
  }
}

TEST(WorkerMessages, FramedReaderOfTheChildSide) {
  const auto text = serialize_worker_request(worker_request::Normalize{{47, 0}});
  {
    // Blanks and line ends after the message are allowed. The request comes from the first
    // descriptor; -1 stands for the other because nothing is written here.
    test::MemoryFile file(test::frame_of(text + " \n"));
    FdFrameStream in(file.fd(), -1);
    EXPECT_EQ(read_worker_request(in).value(), WorkerRequest(worker_request::Normalize{{47, 0}}));
  }
  {
    // Anything but white space after the message is refused, even if it would be valid JSON by
    // itself.
    test::MemoryFile file(test::frame_of(text + ",{}"));
    FdFrameStream in(file.fd(), -1);
    EXPECT_EQ(read_worker_request(in).error(), "file-search:protocol");
  }
  // A payload of exactly 524288 bytes is read; one byte more is refused.
  std::string padded = text + std::string(kMaxFrameBytes - text.size(), ' ');
  {
    test::MemoryFile file(test::frame_of(padded));
    FdFrameStream in(file.fd(), -1);
    EXPECT_TRUE(read_worker_request(in));
  }
  {
    test::MemoryFile file(test::frame_of(padded + " "));
    FdFrameStream in(file.fd(), -1);
    EXPECT_EQ(read_worker_request(in).error(), "file-search:protocol");
  }
}

TEST(WorkerPath, DecoderTable) {
  struct Case {
    PathBytes bytes;
    // Accepted paths are spelled std::string(...) in the table, because a bare literal would
    // select the other alternative and be taken for an error code.
    std::variant<std::string, const char*> result;  // the path, or the error
  };
  auto bytes = [](std::string_view path) { return os::encode_path_bytes(path); };
  const std::string long_name(32760, 'a');
  // Path bytes come in pairs, so {47, 0} is "/" and three bytes cannot be split evenly, which has
  // its own code. The 65535 bytes are odd as well but give the scope code, so another check comes
  // before the pairing. The explicit length 8 keeps the zero byte inside the string instead of
  // ending it there.
  const std::vector<Case> cases{
      {bytes("/srv/share"), std::string("/srv/share")},
      {bytes("/srv/\xFF"), std::string("/srv/\xFF")},
      {bytes("/"), std::string("/")},
      {{}, "file-search:scope"},
      {bytes("srv/share"), "file-search:scope"},
      {bytes("/srv/../etc"), "file-search:scope"},
      {bytes("/srv/a\tb"), "file-search:scope"},
      {bytes(std::string("/srv/a\0b", 8)), "file-search:scope"},
      {{47, 0, 97}, "file-search:cache"},
      {PathBytes(65535, 0x41), "file-search:scope"},
      {PathBytes(65536, 0x41), "file-search:scope"},
      {bytes("/" + long_name), std::string("/" + long_name)},
      // 32767 units of which the last decodes to three bytes: 32769 bytes.
      {bytes("/" + std::string(32765, 'a') + "\xE2\x82\xAC"), "file-search:scope"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_worker_path(c.bytes);
    if (const auto* path = std::get_if<std::string>(&c.result)) {
      EXPECT_EQ(decoded.value(), *path);
    } else {
      // Prints the size, not the bytes, as some inputs are tens of thousands of bytes long.
      EXPECT_EQ(decoded.error(), std::get<const char*>(c.result)) << c.bytes.size();
    }
  }
}

}  // namespace
}  // namespace native_runtime::file_search

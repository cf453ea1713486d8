/*
 * Checks the framing between the worker and its client: a four-byte little-endian length, then
 * that many bytes of JSON. MemoryFile supplies the descriptors, so any byte string can be read
 * through a stream and what was written can be compared byte for byte; -1 stands for the direction
 * a test does not use. Lengths that are not allowed give a protocol error, while streams that end
 * early or cannot be written give a disconnect. The JSON rules are tested apart from this, on
 * plain strings.
 */
#include "native_runtime/file_search/worker/frame.h"

#include <gtest/gtest.h>

#include "native_runtime/file_search/worker/frame_json.h"
#include "worker_support.h"

namespace native_runtime::file_search {
namespace {

using test::frame_of;
using test::MemoryFile;

// Reads only the first frame; bytes after it are ignored.
base::Result<std::string> read_from(std::string_view bytes) {
  MemoryFile file(bytes);
  FdFrameStream stream(file.fd(), -1);
  return read_frame_payload(stream);
}

std::string prefix(std::uint32_t length) {
  const auto bytes = frame_prefix(length);
  return std::string(bytes.data(), bytes.size());
}

TEST(Frame, ReaderRefusesBadLengthsAndCutStreams) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // Spaces are not a JSON value, yet the frame reader accepts them below: it judges the length,
  // not the content.
  const std::string max_payload(kMaxFrameBytes, ' ');
  const std::vector<Case> cases{
      {std::string("\x00\x00\x00\x00", 4) + "{}", "file-search:protocol"},
      // 524289 is refused before a byte of the payload is read.
      {std::string("\x01\x00\x08\x00", 4), "file-search:protocol"},
      {std::string("\xFF\xFF\xFF\xFF", 4), "file-search:protocol"},
      {std::string("\x05\x00", 2), "file-search:service-disconnected"},
      {"", "file-search:service-disconnected"},
      {prefix(10) + "{\"a\":", "file-search:service-disconnected"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_from(c.bytes).error(), c.error) << c.bytes.size();
  // The limit itself is allowed: 0x00080000 is 524288 bytes, and only one more is refused.
  EXPECT_EQ(std::string("\x00\x00\x08\x00", 4), prefix(kMaxFrameBytes));
  EXPECT_EQ(read_from(prefix(kMaxFrameBytes) + max_payload).value().size(), kMaxFrameBytes);
}

TEST(Frame, TwoFramesBackToBackThenACleanEnd) {
  MemoryFile file(frame_of("{\"a\":1}") + frame_of("[2]"));
  FdFrameStream stream(file.fd(), -1);
  EXPECT_EQ(read_frame_payload(stream).value(), "{\"a\":1}");
  EXPECT_EQ(read_frame_payload(stream).value(), "[2]");
  // An end between two frames gives the same error as one inside a frame, so a caller cannot tell
  // them apart by the code.
  EXPECT_EQ(read_frame_payload(stream).error(), "file-search:service-disconnected");
}

TEST(Frame, WriterSendsPrefixAndPayloadAndRefusesWhatCannotBeFramed) {
  MemoryFile file;
  FdFrameStream stream(-1, file.fd());
  ASSERT_TRUE(write_frame_payload(stream, "{}", true));
  EXPECT_EQ(write_frame_payload(stream, std::string(kMaxFrameBytes + 1, ' '), true).error(), "file-search:protocol");
  EXPECT_EQ(write_frame_payload(stream, "", true).error(), "file-search:protocol");
  EXPECT_EQ(file.content(), std::string("\x02\x00\x00\x00{}", 6));  // nothing of the refused ones

  FdFrameStream closed(-1, -1);
  EXPECT_EQ(write_frame_payload(closed, "{}", true).error(), "file-search:service-disconnected");
}

TEST(Frame, WriterToAPipeWithoutReaderFailsWithoutSigpipe) {
  int fds[2];
  // Writing to a pipe whose read end is closed raises SIGPIPE, which by default would end the
  // whole test program before the expectation is reached.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  FdFrameStream stream(-1, fds[1]);
  EXPECT_EQ(write_frame_payload(stream, "{}", true).error(), "file-search:service-disconnected");
  ::close(fds[1]);
}

TEST(FrameJson, OneValueWithTrailingWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool accepted;
  };
  std::string deep_128, deep_129;
  // 127 arrays around one object make 128 levels; the extra array in deep_129 takes it one
  // further, which must be refused.
  for (int i = 0; i < 127; ++i) deep_128 += "[";
  deep_128 += "{}";
  for (int i = 0; i < 127; ++i) deep_128 += "]";
  deep_129 = "[" + deep_128 + "]";
  // JSON's white space is space, tab, line feed and carriage return, so the form feed is refused
  // although isspace would take it.
  const std::vector<Case> cases{
      {"{\"a\":1} \r\n\t", true},
      {"{\"a\":1} {}", false},
      {"{\"a\":1}x", false},
      {"{\"a\":1}\f", false},
      {"{\"a\":{\"b\":1,\"b\":2}}", false},  // a repeated key at any depth
      {"[{\"b\":1},{\"b\":2}]", true},         // the same key in two objects
      {"{\"a\":", false},
      {deep_129, false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_frame_json(c.text).has_value(), c.accepted) << c.text;
}

}  // namespace
}  // namespace native_runtime::file_search

/*
 * Moves length-prefixed payloads over a byte stream and checks the structure of their JSON. The
 * two halves are independent: read_frame_payload and write_frame_payload look only at sizes, while
 * check_frame_json walks finished text without building values. decode_frame_json runs that walk
 * first and the typed reader second, so a text is parsed twice.
 */
#include "native_runtime/file_search/worker/frame.h"

#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "os/fd.h"
#include "payload/text_source.h"

namespace native_runtime::file_search {

// A pipe may hand over fewer bytes than asked, so the loop goes on until the buffer is full. A
// signal only repeats the read, while a return of 0 is the end of the stream and counts as
// failure.
bool FdFrameStream::read_exact(std::span<char> buffer) {
  if (read_fd_ < 0) return false;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(read_fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// An empty write is refused here too; write_frame_payload rejects empty payloads before it gets
// this far.
bool FdFrameStream::write_all(std::string_view bytes) {
  if (write_fd_ < 0 || bytes.empty()) return false;
  return os::write_all(write_fd_, bytes).has_value();
}

std::optional<std::uint32_t> frame_length(std::span<const char, kFramePrefixBytes> prefix) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < kFramePrefixBytes; ++i) {
    // The bytes 00 02 00 00 give 2 << 8 = 512. Without the unsigned char step, a byte of 0x80 or
    // more would be sign-extended where char is signed and would set the higher bits as well.
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[i])) << (8 * i);
  }
  if (length == 0 || length > kMaxFrameBytes) return std::nullopt;
  return length;
}

// The inverse of frame_length, without its range check: 300 is 0x12C and becomes 2C 01 00 00.
// Callers check the size first.
std::array<char, kFramePrefixBytes> frame_prefix(std::uint32_t length) {
  std::array<char, kFramePrefixBytes> prefix{};
  for (std::size_t i = 0; i < kFramePrefixBytes; ++i) prefix[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return prefix;
}

base::Result<std::string> read_frame_payload(FrameStream& stream) {
  std::array<char, kFramePrefixBytes> prefix{};
  if (!stream.read_exact(prefix)) return base::fail(std::string(kServiceDisconnected));
  const auto length = frame_length(prefix);
  if (!length) return base::fail(std::string(kProtocol));
  std::string payload(*length, '\0');
  if (!stream.read_exact(payload)) return base::fail(std::string(kServiceDisconnected));
  return payload;
}

base::Status write_frame_payload(FrameStream& stream, std::string_view payload, bool flush) {
  if (payload.empty() || payload.size() > kMaxFrameBytes) return base::fail(std::string(kProtocol));
  const auto prefix = frame_prefix(static_cast<std::uint32_t>(payload.size()));
  if (!stream.write_all(std::string_view(prefix.data(), prefix.size()))) {
    return base::fail(std::string(kServiceDisconnected));
  }
  if (!stream.write_all(payload)) return base::fail(std::string(kServiceDisconnected));
  if (flush && !stream.flush()) return base::fail(std::string(kServiceDisconnected));
  return {};
}

namespace {

// Walks one value; the pull reader checks the syntax and its own depth limit.
bool check_value(payload::TextSource& source, int depth) {
  auto kind = source.peek();
  if (!kind) return false;
  switch (*kind) {
    case payload::Kind::Array: {
      // The outermost container has depth 0, so the 128th nested one has depth 127 and passes, and
      // the next is refused. The limit also bounds this function's recursion.
      if (depth >= kMaxFrameNesting || !source.array_begin()) return false;
      while (true) {
        auto more = source.array_next();
        if (!more) return false;
        if (!*more) break;
        if (!check_value(source, depth + 1)) return false;
      }
      return source.array_finish().has_value();
    }
    case payload::Kind::Object: {
      if (depth >= kMaxFrameNesting || !source.object_begin()) return false;
      // One set per object, so a key may recur in a nested or neighbouring object but not in the
      // same one.
      std::set<std::string, std::less<>> keys;
      while (true) {
        auto more = source.object_next_key();
        if (!more) return false;
        if (!*more) break;
        if (!keys.insert(source.key()).second) return false;
        if (!source.object_value() || !check_value(source, depth + 1)) return false;
      }
      return source.object_finish().has_value();
    }
    default:
      return source.skip().has_value();
  }
}

}  // namespace

base::Status check_frame_json(std::string_view text) {
  payload::TextSource source(text);
  // For {} {} the walk accepts the first value and end() then refuses the rest.
  if (!check_value(source, 0) || !source.end()) return base::fail(std::string(kProtocol));
  return {};
}

}  // namespace native_runtime::file_search

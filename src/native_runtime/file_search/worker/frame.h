#pragma once
// Length-framed JSON, the one framing of file search's byte streams (the
// worker's standard input and output, the accelerator link): a u32
// little-endian length of 1..524288, then exactly that many bytes of one JSON
// value, which white space may follow and nothing else. Frames follow each
// other directly; a bad frame ends the exchange, nothing resynchronises.
//
// This header is light: it frames bytes. frame_json.h turns a frame into a
// typed message with the strict reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace native_runtime::file_search {

inline constexpr std::uint32_t kMaxFrameBytes = 524288;
inline constexpr std::size_t kFramePrefixBytes = 4;
// The nesting the strict reader still reads.
inline constexpr int kMaxFrameNesting = 128;

inline constexpr std::string_view kServiceDisconnected = "file-search:service-disconnected";
inline constexpr std::string_view kProtocol = "file-search:protocol";

// The three stream operations the framing needs.
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  // Fills the whole buffer; false when the stream fails or ends first.
  [[nodiscard]] virtual bool read_exact(std::span<char> buffer) = 0;
  // Writes the whole buffer; false when the stream fails or takes nothing.
  [[nodiscard]] virtual bool write_all(std::string_view bytes) = 0;
  // Pushes written bytes on to the reader; false on failure.
  [[nodiscard]] virtual bool flush() = 0;
};

// A stream over blocking descriptors (the same one for both directions when
// `read_fd` == `write_fd`). The descriptors stay open; a closed reader never
// raises SIGPIPE here. Writes reach the descriptor at once, so flush has
// nothing left to push.
class FdFrameStream final : public FrameStream {
 public:
  FdFrameStream(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  [[nodiscard]] bool read_exact(std::span<char> buffer) override;
  [[nodiscard]] bool write_all(std::string_view bytes) override;
  [[nodiscard]] bool flush() override { return write_fd_ >= 0; }

 private:
  int read_fd_;
  int write_fd_;
};

// The length a prefix announces, when it lies in 1..524288.
std::optional<std::uint32_t> frame_length(std::span<const char, kFramePrefixBytes> prefix);
std::array<char, kFramePrefixBytes> frame_prefix(std::uint32_t length);

// One frame's payload. The prefix and the payload must arrive whole
// ("file-search:service-disconnected"); a length of 0 or above 524288 is
// "file-search:protocol" and nothing more is read. The buffer is allocated
// only after that check.
base::Result<std::string> read_frame_payload(FrameStream& stream);

// Writes the prefix and the payload as two writes, then flushes when asked.
// An empty or oversized payload is "file-search:protocol" and nothing is
// written; a failed write or flush is "file-search:service-disconnected".
base::Status write_frame_payload(FrameStream& stream, std::string_view payload, bool flush);

// The strict reader's checks that the typed readers do not make on their
// own: exactly one JSON value (white space may follow), no object holding a
// key twice at any depth, nesting of at most 128. "file-search:protocol".
base::Status check_frame_json(std::string_view text);

}  // namespace native_runtime::file_search

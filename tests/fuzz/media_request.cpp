// Request heads reaching the background media server from the loopback
// interface. The whole request is served by the server's own entry over a
// socket pair from a folder with one published background, and answered the
// same without what follows the head; the Range reading is also tried alone
// against several file lengths.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "native_runtime/core/custom_background/media_server.h"
#include "support/temp_home.h"

namespace media = native_runtime::core::custom_background;

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kBody = "0123456789abcdefghijklmnopqrstuvwxyz";

const std::filesystem::path& folder() {
  static const test_support::TempDir dir("fuzz-media");
  static const bool written = [] {
    std::ofstream(dir.path() / "background-1.webm", std::ios::binary) << kBody;
    return true;
  }();
  (void)written;
  return dir.path();
}

std::string serve(std::string_view request) {
  int pair[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(pair[0], request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    FUZZ_CHECK(n > 0);
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(pair[0], SHUT_WR);
  base::ignore_result(media::serve_background_media_request(pair[1], folder(), kToken, std::chrono::milliseconds(1000)),
                      "the fuzzer looks for crashes, not answers");
  ::close(pair[1]);
  std::string response;
  char piece[4096];
  while (true) {
    const ssize_t n = ::recv(pair[0], piece, sizeof piece, 0);
    if (n <= 0) break;
    response.append(piece, static_cast<std::size_t>(n));
  }
  ::close(pair[0]);
  return response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request = fuzz::text_of(data, size);
  // Larger inputs would only fill the socket buffer past the head limit.
  if (request.size() > 4 * media::kRequestHeadLimit) return 0;
  const std::string response = serve(request);
  FUZZ_CHECK(response.empty() || response.starts_with("HTTP/1.1 "));
  if (response.starts_with("HTTP/1.1 206 ") || response.starts_with("HTTP/1.1 416 ")) {
    FUZZ_CHECK(media::has_range_header(request));
  }
  // Bytes after the head (a body, a pipelined request) change nothing.
  const std::size_t head_end = request.find("\r\n\r\n");
  if (head_end != std::string_view::npos && head_end + 4 < request.size() &&
      head_end + 4 + media::kRequestReadPiece <= media::kRequestHeadLimit) {
    FUZZ_CHECK(serve(request.substr(0, head_end + 4)) == response);
  }

  for (const std::uint64_t length : {std::uint64_t{1}, std::uint64_t{kBody.size()}, std::uint64_t{size},
                                     ~std::uint64_t{0}}) {
    const auto range = media::parse_byte_range(request, length);
    if (!range) continue;
    FUZZ_CHECK(media::has_range_header(request));
    FUZZ_CHECK(range->first <= range->last && range->last < length);
  }
  (void)media::background_media_mime_type(request);
  return 0;
}

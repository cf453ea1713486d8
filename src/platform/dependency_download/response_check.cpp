/*
 * Decides at which offset a reply's body may be written, so that bytes are never joined to a part
 * file they do not continue. Only a whole-file 200 and an exactly matching 206 are accepted.
 * Content-Length is compared only when the reply has one, so the caller still has to count the
 * bytes it receives.
 */
#include "platform/dependency_download/response_check.h"

#include <string>
#include <string_view>

#include "base/strings.h"
#include "base/text_checks.h"
#include "platform/dependency_download/errors.h"

namespace platform::dependency_download {

namespace {

// "bytes <start>-<end>/<total>" continuing `offset` up to the last byte.
bool content_range_continues(const std::string* header, std::uint64_t offset, std::uint64_t size) {
  if (!header || !base::is_printable_ascii_or_tab(*header)) return false;
  std::string_view text = *header;
  if (!text.starts_with("bytes ")) return false;
  text.remove_prefix(6);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view range = text.substr(0, slash);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return false;
  // With offset 40 and size 100, the accepted header is "bytes 40-99/100". A total given as "*" is
  // not a number and is refused.
  const auto start = base::parse_u64(range.substr(0, dash));
  const auto end = base::parse_u64(range.substr(dash + 1));
  const auto total = base::parse_u64(text.substr(slash + 1));
  if (!start || !end || !total) return false;
  // Has to come before the next line, where size - 1 would wrap round to the largest 64-bit value
  // for a size of 0.
  if (offset >= size) return false;  // also refuses every 206 for an empty file
  return *start == offset && *end == size - 1 && *total == size;
}

}  // namespace

base::Result<std::uint64_t> check_download_response(const HttpReply& reply, std::uint64_t resume_offset,
                                                    std::uint64_t expected_size) {
  if (reply.status == 200) {
    if (reply.content_length && *reply.content_length != expected_size) return base::fail(std::string(kSize));
    return 0;
  }
  if (reply.status == 206) {
    if (!content_range_continues(reply.header("content-range"), resume_offset, expected_size)) {
      return base::fail(std::string(kRange));
    }
    // The length of a 206 covers only the remaining bytes: 60 for offset 40 and size 100. The
    // subtraction cannot wrap, since the range check has required the offset to be below the size.
    if (reply.content_length && *reply.content_length != expected_size - resume_offset) {
      return base::fail(std::string(kSize));
    }
    return resume_offset;
  }
  return base::fail(std::string(kHttpPrefix) + std::to_string(reply.status));
}

}  // namespace platform::dependency_download

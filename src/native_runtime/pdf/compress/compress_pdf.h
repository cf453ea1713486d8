#pragma once
// `compress_pdf`: one qpdf rewrite of a PDF at a chosen level, checked and
// published only when it is smaller than the input and within the target.
// A conversion job: it holds the program-wide guard for its whole run, so
// `cancel_convert` stops it, qpdf included.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::pdf {

inline constexpr std::uint64_t kMaxCompressInputBytes = 157'286'400;
// qpdf's "--check" decodes every picture it can and deflates the pixels into
// nowhere: 1.2 to 1.6 s of one core per MB of a 300-dpi colour scan here.
// Above 64 MiB such a check would not end within the step's 120 seconds, so
// the input is refused before any work instead of timing out after minutes.
inline constexpr std::uint64_t kMaxCheckedCompressInputBytes = 67'108'864;
inline constexpr std::uint32_t kMaxCompressPages = 500;
inline constexpr std::uint64_t kMinCompressTargetBytes = 51'200;
inline constexpr std::uint64_t kMaxCompressTargetBytes = 52'428'800;

// What happened, in the keys' order of the answer; absent values are null.
struct PdfCompressResult {
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::optional<std::string> output_path;
  std::string output_dir;
  std::optional<std::uint32_t> target_size_mb;
  std::optional<bool> target_reached;
  std::optional<std::uint64_t> target_bytes;
  std::string status;
  std::uint32_t page_count = 0;
  std::optional<std::uint64_t> candidate_size;
};

// The effective target in bytes (none without either key), or
// "pdf-compress:invalid-target-size".
base::Result<std::optional<std::uint64_t>> resolve_compress_target(std::optional<std::uint32_t> target_size_mb,
                                                                   std::optional<std::uint64_t> target_bytes);

// The command, with its "pdf-compress:" codes.
base::Result<PdfCompressResult> compress_pdf(os::Env& env, const std::string& input_path, const std::string& level,
                                             std::optional<std::uint32_t> target_size_mb,
                                             const std::optional<std::string>& output_dir,
                                             std::optional<std::uint64_t> target_bytes);

}  // namespace native_runtime::pdf

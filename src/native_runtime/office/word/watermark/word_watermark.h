#pragma once
// The Word watermark: a one-page PDF the front end renders, laid by qpdf's
// overlay over the chosen pages of every converted document. The system
// never draws on a PDF itself. The watermark is checked and stored once per
// batch; each rendered PDF is stamped into a sibling that then replaces it
// in one rename, so a failure leaves the rendered PDF as it was.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "payload/office_records.h"

namespace os {
class Env;
}

namespace native_runtime::office::word {

inline constexpr std::size_t kMaxWatermarkBase64Characters = 5592408;  // the base64 length of 4 MiB
inline constexpr std::size_t kMinWatermarkBytes = 5;
inline constexpr std::size_t kMaxWatermarkBytes = 4194304;
inline constexpr std::uint32_t kWatermarkPageCeiling = 10000;
inline constexpr std::uint64_t kMaxStampedPdfBytes = 157286400;
inline constexpr std::string_view kWatermarkFileName = "watermark.pdf";
inline constexpr std::string_view kStampedExtension = ".watermarked.pdf";

inline constexpr std::string_view kWatermarkPages = "word-render:watermark-pages";
inline constexpr std::string_view kWatermarkOptions = "word-render:watermark-options";
inline constexpr std::string_view kWatermarkEngine = "word-render:watermark-engine";
inline constexpr std::string_view kWatermarkFailed = "word-render:watermark-failed";
inline constexpr std::string_view kWordRenderCancelled = "word-render:cancelled";
inline constexpr std::string_view kWordRenderTimeout = "word-render:timeout";
inline constexpr std::string_view kWordRenderOutputPath = "word-render:output-path";
inline constexpr std::string_view kWordRenderOutputTooLarge = "word-render:output-too-large";

// What every stamping of a batch reads.
struct PreparedWatermark {
  std::filesystem::path qpdf_path;
  std::filesystem::path watermark_path;  // <batch>/watermark.pdf
  std::string pages;                     // the selection as received
};

// One qpdf run through the cancellable qpdf step (the program-wide stop,
// the tracked child, the 120-second limit): its output when it exited with
// 0; "word-render:cancelled" for a stop, "word-render:timeout" past the
// limit, "word-render:watermark-failed" for anything else, a non-zero exit
// included (qpdf's warnings count as failure).
base::Result<core::pdf_engine::QpdfOutput> run_watermark_qpdf(os::Env& env, const std::filesystem::path& qpdf_path,
                                                              const std::vector<std::string>& arguments);

// Checks the selection against 10000 pages and the watermark bytes (base64
// length before decoding, strict base64, 5 to 4 MiB starting "%PDF-"), finds
// qpdf, writes "watermark.pdf" into the batch folder and has qpdf check it
// and count exactly one page.
base::Result<PreparedWatermark> qpdf_check_watermark(os::Env& env, payload::WordWatermarkInput input,
                                                     const std::filesystem::path& batch_folder);

// Stamps the rendered PDF at `rendered` (absolute) through its sibling
// "<stem>.watermarked.pdf", which then replaces it; the number of stamped
// pages. On every failure the sibling is removed and `rendered` keeps its
// unstamped bytes.
base::Result<std::uint32_t> qpdf_overlay_watermark(os::Env& env, const PreparedWatermark& watermark,
                                                   const std::filesystem::path& rendered);

// The sorted pages as runs: 1, 2, 3, 5, 7, 8 give "1-3,5,7-8".
std::string watermark_page_runs(const std::set<std::uint32_t>& pages);

}  // namespace native_runtime::office::word

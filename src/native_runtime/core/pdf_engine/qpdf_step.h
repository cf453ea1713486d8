#pragma once
// The qpdf step of the conversion jobs: one qpdf run that takes part in the
// program-wide conversion control. It refuses to start once a stop has been
// asked, records its process as the one a cancel ends, and answers a stop
// and a time-out with codes of their own. Compression, the compress write
// session and the Word watermark and encryption run qpdf through it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "os/env.h"

namespace native_runtime::core::pdf_engine {

inline constexpr std::string_view kCompressCancelled = "pdf-compress:cancelled";
inline constexpr std::string_view kCompressTimeout = "pdf-compress:timeout";
inline constexpr std::string_view kCompressFailed = "pdf-compress:compression-failed";

// One run, limited to 120 seconds over the input write and the wait (or to
// `outer_limit` when that is shorter: a caller's bound, answered with the
// same "pdf-compress:timeout"). Answers, in this order of precedence:
// "pdf-compress:cancelled" when a stop was asked (even if qpdf finished),
// "pdf-compress:timeout", "pdf-compress:compression-failed" when qpdf could
// not be started, fed or waited for, otherwise the output whatever the exit
// code. No qpdf process outlives the call.
base::Result<QpdfOutput> qpdf_compress_pass(os::Env& env, const std::filesystem::path& qpdf_path,
                                            const std::vector<std::string>& arguments,
                                            std::optional<std::span<const std::uint8_t>> stdin_bytes,
                                            bool capture_stdout,
                                            std::optional<std::chrono::milliseconds> outer_limit = std::nullopt);

// The step for a plain thread: no input, standard output captured.
base::Result<QpdfOutput> block_on_pdf_compress(os::Env& env, const std::filesystem::path& qpdf_path,
                                               const std::vector<std::string>& arguments);

// The count of a "--show-npages" run: the classified error when qpdf failed,
// "pdf-compress:invalid-pdf" when the output is no positive 32-bit number.
base::Result<std::uint32_t> read_compress_page_count(const QpdfOutput& output);

// "pdf-compress:password-protected", "pdf-compress:invalid-pdf" or
// "pdf-compress:compression-failed" for qpdf's standard error.
std::string classify_compress_failure(std::span<const std::uint8_t> stderr_bytes);

// "pdf-compress:cancelled" once a stop was asked.
base::Status ensure_compress_not_cancelled();

}  // namespace native_runtime::core::pdf_engine

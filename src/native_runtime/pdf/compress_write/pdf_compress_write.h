#pragma once
// The compress write session: the front end made the smaller copy of a PDF
// itself and uploads it in ordered chunks into a hidden file in the chosen
// folder; finalize checks it with qpdf (structure, the input's page count)
// and publishes it as "<stem>_compressed.pdf" without replacing anything.
// The session is a conversion job from begin to its end: it holds the
// program-wide guard, and ends at the latest 180 seconds after its begin.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/pdf/output/pdf_output_files.h"
#include "os/env.h"

namespace native_runtime::pdf {

inline constexpr std::chrono::milliseconds kCompressSessionLifetime{180'000};
inline constexpr std::chrono::milliseconds kCompressBeginPageCountLimit{15'000};
inline constexpr std::size_t kMaxCompressChunkBytes = 2'097'152;

// What one session owns; released as a whole (the file closed, the hidden
// name deleted, then the guard destroyed).
struct PdfCompressWriteState {
  std::unique_ptr<os::WritableFile> file;
  PdfTempOutput temp;
  std::string output_name;
  std::uint64_t expected_bytes = 0;
  std::uint64_t written = 0;
  std::uint32_t page_count = 0;
  core::conversion::ConversionGuard guard;
};

struct PdfCompressWriteSession {
  std::mutex lock;  // over everything below; held across a chunk write and the publishing
  bool cancelled = false;
  bool finalized = false;
  std::uint64_t deadline_ms = 0;  // on `clock`'s monotonic time
  os::Env* clock = nullptr;
  std::optional<PdfCompressWriteState> state;  // empty once a finalize or a discard took it
};

// Close, delete the hidden file (errors ignored), then destroy the guard.
void release_pdf_compress_state(std::optional<PdfCompressWriteState>& state);

// The commands.
base::Result<std::uint64_t> begin_pdf_compress_write(os::Env& env, const std::string& input_path,
                                                     const std::string& directory, std::uint64_t expected_bytes,
                                                     std::optional<std::uint64_t> target_bytes);
base::Status append_pdf_compress_chunk(std::uint64_t session_id, std::uint64_t offset,
                                       const std::vector<std::uint8_t>& bytes);
base::Result<std::string> finalize_pdf_compress_write(os::Env& env, std::uint64_t session_id);
// Always succeeds: an unknown or finished session is left as it is.
void discard_pdf_compress_write(std::uint64_t session_id);

// The expiry of one session, 180 seconds after its begin.
void expire_pdf_compress_session(std::uint64_t session_id);

// At exit: every session still open is discarded, its hidden file deleted.
void discard_open_pdf_compress_sessions();

// How many sessions are registered now (for tests and the exit).
std::size_t open_pdf_compress_sessions();

}  // namespace native_runtime::pdf

/*
 * Declares the calls behind the PDF and audio commands, plus the record that reports a
 * compression. Large PDF output arrives in pieces: a begin call yields a session id, append calls
 * pass bytes with their offset, and a finalize or discard call takes the same id. Compression
 * sessions use a number and need no services object or window, while PDF-to-Word sessions use a
 * string and are given the calling window at begin, append, finalize and discard. The remaining
 * calls take whole paths and answer once. The record's traits at the end pair its members with
 * their field names.
 */
#pragma once
// Bodies of the commands of the PDF and audio tools. The command wrappers read the
// arguments and call these; each returns its answer or an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/argument_records.h"
#include "app/ipc/bodies/common_answers.h"
#include "app/ipc/body_types.h"
#include "base/result.h"
#include "native_runtime/media/audio_convert/audio_convert.h"
#include "payload/json.h"
#include "payload/record.h"

namespace os {
// References are the sole use of this type and of ToolServices below, so declarations are enough
// here. A source file that calls their members needs the full headers.
class Env;
}
namespace app::services {
class ToolServices;
}

namespace app::ipc::bodies {

// A default-built result holds zeros, empty strings and empty optionals. A member added here also
// needs an entry in the RecordTraits below, since nothing in the language ties the two lists
// together.
struct CompressPdfResult {
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  // Can be empty while output_dir is a plain string, so test it before reading; a result may carry
  // a folder without a file.
  std::optional<std::string> output_path;
  std::string output_dir;
  std::optional<std::uint32_t> target_size_mb;
  // Has three states: empty, false and true. Testing the optional itself only tells whether a
  // value is present, so read the inner bool for the outcome.
  std::optional<bool> target_reached;
  // Held in 64 bits because a 32-bit byte count ends at 4294967295, just short of 4 GiB.
  std::optional<std::uint64_t> target_bytes;
  std::string status;
  std::uint32_t page_count = 0;
  std::optional<std::uint64_t> candidate_size;
};

using AudioBatchResult = native_runtime::media::audio_convert::AudioConvertBatchResult;

base::Status append_pdf_compress_chunk(std::uint64_t session_id, std::uint64_t offset, const Bytes& bytes);
base::Status append_pdf_to_word_chunk(::app::services::ToolServices& services, const CallingWindow& window,
                                      const std::string& session_id, std::uint64_t offset, const Bytes& bytes);
base::Result<std::uint64_t> begin_pdf_compress_write(os::Env& env, const std::string& input_path, const std::string& directory,
                                                     std::uint64_t expected_bytes,
                                                     const std::optional<std::uint64_t>& target_bytes);
base::Result<std::string> begin_pdf_to_word_write(::app::services::ToolServices& services, const CallingWindow& window,
                                                  const std::string& directory, const std::string& file_name,
                                                  std::uint64_t expected_bytes);
// The two targets differ in width, and std::optional converts between integer types silently: a
// 64-bit 4294967297 passed as target_size_mb would arrive as 1.
base::Result<CompressPdfResult> compress_pdf(os::Env& env, const std::string& input_path, const std::string& level,
                                             const std::optional<std::uint32_t>& target_size_mb,
                                             const std::optional<std::string>& output_dir,
                                             const std::optional<std::uint64_t>& target_bytes);
base::Result<AudioBatchResult> convert_audio_batch(shell::AppHandle& app, ::app::services::ToolServices& services,
                                                   const std::vector<std::string>& input_paths,
                                                   const std::string& output_dir, const std::string& target_format,
                                                   const std::optional<std::string>& quality);
// The password is taken by value, so a caller that moves its string in keeps no second copy of its
// own.
base::Result<std::string> decrypt_pdf(os::Env& env, const std::string& input_path, std::string password,
                                      const std::optional<std::string>& output_dir);
base::Status discard_pdf_compress_write(std::uint64_t session_id);
base::Status discard_pdf_to_word_write(::app::services::ToolServices& services, const CallingWindow& window,
                                       const std::string& session_id);
base::Result<std::string> encrypt_pdf(os::Env& env, const std::string& input_path, std::string password,
                                      const args::PdfEncryptPermissions& permissions,
                                      const std::optional<std::string>& output_dir);
base::Result<std::string> finalize_pdf_compress_write(os::Env& env, std::uint64_t session_id);
base::Result<std::string> finalize_pdf_enhance_write(::app::services::ToolServices& services,
                                                     std::uint64_t session_id);
base::Result<std::string> finalize_pdf_to_word_write(::app::services::ToolServices& services,
                                                     const CallingWindow& window, const std::string& session_id);
base::Status open_pdf_to_word_result(::app::services::ToolServices& services, const CallingWindow& window,
                                     const std::string& path);
// Start and end are neighbouring doubles, so swapped arguments still compile; keep the order
// start, then end.
base::Result<MediaClipResult> trim_audio(::app::services::ToolServices& services, const std::string& input_path,
                                         const std::string& output_dir, double start_time, double end_time);

}  // namespace app::ipc::bodies

// Kept beside the struct because a specialization must be declared before the first use that would
// instantiate the template; otherwise the program is ill-formed, and the compiler need not say so.
template <>
struct payload::RecordTraits<app::ipc::bodies::CompressPdfResult> {
  static constexpr std::string_view name = "CompressPdfResult";
  // The names are separate string literals: renaming a C++ member leaves the payload name as it
  // was, and changing a literal changes the name given to the payload layer without any compile
  // error.
  static constexpr auto fields =
      std::tuple{payload::field("original_size", &app::ipc::bodies::CompressPdfResult::original_size),
                 payload::field("compressed_size", &app::ipc::bodies::CompressPdfResult::compressed_size),
                 payload::field("output_path", &app::ipc::bodies::CompressPdfResult::output_path),
                 payload::field("output_dir", &app::ipc::bodies::CompressPdfResult::output_dir),
                 payload::field("target_size_mb", &app::ipc::bodies::CompressPdfResult::target_size_mb),
                 payload::field("target_reached", &app::ipc::bodies::CompressPdfResult::target_reached),
                 payload::field("target_bytes", &app::ipc::bodies::CompressPdfResult::target_bytes),
                 payload::field("status", &app::ipc::bodies::CompressPdfResult::status),
                 payload::field("page_count", &app::ipc::bodies::CompressPdfResult::page_count),
                 payload::field("candidate_size", &app::ipc::bodies::CompressPdfResult::candidate_size)};
};

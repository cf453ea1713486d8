// Bodies of the PDF and audio tools.
#include "app/ipc/bodies/pdf_tools.h"

#include "app/ipc/blocking.h"
#include "app/services/tool_services.h"
#include "native_runtime/media/audio_clip/audio_clip.h"
#include "native_runtime/pdf/compress/compress_pdf.h"
#include "native_runtime/pdf/compress_write/pdf_compress_write.h"
#include "native_runtime/pdf/decrypt/pdf_decrypt.h"
#include "native_runtime/pdf/docx_write/errors.h"
#include "native_runtime/pdf/docx_write/open_output.h"
#include "native_runtime/pdf/encrypt/pdf_encrypt.h"
#include "native_runtime/pdf/enhance/pdf_enhance_output.h"
#include "os/protect.h"
#include "shell/app.h"

namespace app::ipc::bodies {

// The session_id comes from begin_pdf_compress_write. A write runs as begin, then chunks with
// their offsets, then finalize or discard: after a first chunk of 1000 bytes at offset 0, the
// following bytes belong at offset 1000.
base::Status append_pdf_compress_chunk(std::uint64_t session_id, std::uint64_t offset, const Bytes& bytes) {
  return native_runtime::pdf::append_pdf_compress_chunk(session_id, offset, bytes);
}

namespace pdf_to_word = ::native_runtime::pdf::docx_write;

namespace {

// The PDF-to-Word commands answer only the main window.
bool pdf_to_word_caller_allowed(const CallingWindow& window) { return window.label() == "main"; }

// A PDF-to-Word step on the blocking pool; a task that ends without a result
// is "pdf-to-word:output-path".
template <class F>
auto run_pdf_to_word_step(F step) -> std::invoke_result_t<F&> {
  // The steps passed in refer to locals of their callers, which holds only because this waits for
  // the outcome before it returns.
  auto outcome = run_on_blocking_pool(base::Runtime::global(), std::move(step));
  // The outer result tells whether the task delivered anything at all; the step's own success or
  // error is the value inside it.
  if (!outcome) return base::fail(std::string(pdf_to_word::kOutputPath));
  // An error from the step itself passes through unchanged, so callers can tell it from the fixed
  // text above unless the step uses that same text.
  return std::move(*outcome);
}

}  // namespace

base::Status append_pdf_to_word_chunk(services::ToolServices& services, const CallingWindow& window,
                                      const std::string& session_id, std::uint64_t offset, const Bytes& bytes) {
  // The check runs before any work goes to the pool, so a refused caller takes no thread and does
  // not touch the sessions.
  if (!pdf_to_word_caller_allowed(window)) return base::fail(std::string(pdf_to_word::kPermission));
  return run_pdf_to_word_step([&] {
    return services.pdf_to_word_sessions.append_pdf_to_word_session(session_id, offset, bytes);
  });
}

// Returns a numeric session id, while the PDF-to-Word sessions use strings. The two kinds belong
// to separate stores and cannot be exchanged.
base::Result<std::uint64_t> begin_pdf_compress_write(os::Env& env, const std::string& input_path,
                                                     const std::string& directory, std::uint64_t expected_bytes,
                                                     const std::optional<std::uint64_t>& target_bytes) {
  return native_runtime::pdf::begin_pdf_compress_write(env, input_path, directory, expected_bytes, target_bytes);
}

base::Result<std::string> begin_pdf_to_word_write(services::ToolServices& services, const CallingWindow& window,
                                                  const std::string& directory, const std::string& file_name,
                                                  std::uint64_t expected_bytes) {
  if (!pdf_to_word_caller_allowed(window)) return base::fail(std::string(pdf_to_word::kPermission));
  auto id = run_pdf_to_word_step([&] {
    return services.pdf_to_word_sessions.begin_pdf_to_word_session(directory, file_name, expected_bytes);
  });
  // Runs only after a successful begin, because a failed one has no id to read. The call is made
  // outside the pool step, and its outcome does not alter the answer: the caller gets the id
  // either way.
  if (id) services.pdf_to_word_sessions.expire_pdf_to_word_session(*id);
  return id;
}

base::Result<CompressPdfResult> compress_pdf(os::Env& env, const std::string& input_path, const std::string& level,
                                             const std::optional<std::uint32_t>& target_size_mb,
                                             const std::optional<std::string>& output_dir,
                                             const std::optional<std::uint64_t>& target_bytes) {
  auto done = native_runtime::pdf::compress_pdf(env, input_path, level, target_size_mb, output_dir, target_bytes);
  if (!done) return base::fail(done.error());
  // The fields are filled by position, so the order must match CompressPdfResult exactly. Texts
  // are moved out of done and numbers copied. The status and target_reached travel in a successful
  // answer, so a caller has to read them and not judge by success alone.
  return CompressPdfResult{done->original_size, done->compressed_size, std::move(done->output_path),
                           std::move(done->output_dir), done->target_size_mb, done->target_reached,
                           done->target_bytes, std::move(done->status), done->page_count, done->candidate_size};
}

base::Result<AudioBatchResult> convert_audio_batch(shell::AppHandle& app, services::ToolServices& services,
                                                   const std::vector<std::string>& input_paths,
                                                   const std::string& output_dir, const std::string& target_format,
                                                   const std::optional<std::string>& quality) {
  namespace audio_convert = native_runtime::media::audio_convert;
  // The emitter refers to app and is itself a local, so the batch has to be finished with it when
  // the call returns.
  const native_runtime::core::conversion::EmitEvent emit = [&app](std::string_view event, std::string_view payload) {
    return app.emit(event, payload);
  };
  return audio_convert::convert_audio_batch(app.runtime(), services.env(), services.ffmpeg, emit,
                                            {input_paths, output_dir, target_format, quality});
}

// The password is taken by value so that this body has a copy of its own to wipe without changing
// the caller's string.
base::Result<std::string> decrypt_pdf(os::Env& env, const std::string& input_path, std::string password,
                                      const std::optional<std::string>& output_dir) {
  auto result = native_runtime::pdf::decrypt_pdf(env, input_path, password, output_dir);
  // The result is held in a local so that the wipe comes after the last use of the password and
  // before the return, for failures as well as successes. Returning the call directly would skip
  // it. Only this copy is wiped; the caller's string is untouched.
  os::cleanse(password);
  return result;
}

base::Status discard_pdf_compress_write(std::uint64_t session_id) {
  // Nothing is reported back from the discard, so the command answers success for an unknown or
  // already finished session too.
  native_runtime::pdf::discard_pdf_compress_write(session_id);
  return {};
}

base::Status discard_pdf_to_word_write(services::ToolServices& services, const CallingWindow& window,
                                       const std::string& session_id) {
  if (!pdf_to_word_caller_allowed(window)) return base::fail(std::string(pdf_to_word::kPermission));
  // Called directly and not through run_pdf_to_word_step, so it runs on the calling thread. As
  // with the compress discard, the answer is success whatever the session's state.
  services.pdf_to_word_sessions.discard_pdf_to_word_session(session_id);
  return base::ok();
}

base::Result<std::string> encrypt_pdf(os::Env& env, const std::string& input_path, std::string password,
                                      const args::PdfEncryptPermissions& permissions,
                                      const std::optional<std::string>& output_dir) {
  // Follows the same order as decrypt_pdf: use the password, wipe the local copy, then return the
  // kept result.
  auto result = native_runtime::pdf::encrypt_pdf(env, input_path, password, permissions, output_dir);
  os::cleanse(password);
  return result;
}

// Last step of a compress write that is to be kept. Its counterpart discard_pdf_compress_write
// ends a session whose output is not wanted.
base::Result<std::string> finalize_pdf_compress_write(os::Env& env, std::uint64_t session_id) {
  return native_runtime::pdf::finalize_pdf_compress_write(env, session_id);
}

base::Result<std::string> finalize_pdf_enhance_write(::app::services::ToolServices& services,
                                                     std::uint64_t session_id) {
  // The session is looked up in services.output_sessions, so an id from a compress or PDF-to-Word
  // write does not belong here.
  return native_runtime::pdf::enhance::finalize_pdf_enhance_write(services.env(), services.output_sessions, session_id);
}

base::Result<std::string> finalize_pdf_to_word_write(services::ToolServices& services,
                                                     const CallingWindow& window, const std::string& session_id) {
  if (!pdf_to_word_caller_allowed(window)) return base::fail(std::string(pdf_to_word::kPermission));
  // The step yields a Result with a string, and the helper takes its return type from the step, so
  // the same helper serves this and the steps that yield only a Status.
  return run_pdf_to_word_step(
      [&] { return services.pdf_to_word_sessions.finalize_pdf_to_word_session(session_id); });
}

base::Status open_pdf_to_word_result(services::ToolServices& services, const CallingWindow& window,
                                     const std::string& path) {
  if (!pdf_to_word_caller_allowed(window)) return base::fail(std::string(pdf_to_word::kPermission));
  // The path comes from the caller and not from a session, so it is up to open_pdf_to_word_output
  // to accept or refuse it.
  return run_pdf_to_word_step([&] { return pdf_to_word::open_pdf_to_word_output(services.env(), path); });
}

base::Result<MediaClipResult> trim_audio(services::ToolServices& services, const std::string& input_path,
                                         const std::string& output_dir, double start_time, double end_time) {
  namespace audio_clip = native_runtime::media::audio_clip;
  auto clip = audio_clip::trim_audio(base::Runtime::global(), services.env(), services.ffmpeg,
                                     {input_path, output_dir, start_time, end_time});
  // An error here means that the trim gave no clip record at all.
  if (!clip) return base::fail(std::move(clip.error()));
  // Success flag and error text are taken from the clip, so even an answer that is not an error
  // can report a trim that did not succeed. Callers must look at the flag.
  return MediaClipResult{clip->success, std::move(clip->output_path), std::move(clip->error)};
}

}  // namespace app::ipc::bodies

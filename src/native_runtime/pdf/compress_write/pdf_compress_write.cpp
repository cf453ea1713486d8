/*
 * Receives a PDF in ordered chunks, checks it with qpdf and publishes it. Begin takes the
 * conversion guard, judges the sizes, counts the input's pages and registers a session under a new
 * id; append writes behind what is already acknowledged; finalize moves the state out of the
 * session, verifies the file and publishes it. Discard, expiry and exit share one path, which
 * unregisters the session before cancelling it. Whoever took the state out of the session releases
 * it, and the session's lock settles the race between a publishing and a discard.
 */
#include "native_runtime/pdf/compress_write/pdf_compress_write.h"

#include <atomic>

#include "base/runtime.h"
#include "base/seams.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "native_runtime/core/pdf_engine/qpdf_step.h"
#include "native_runtime/pdf/compress/compress_pdf.h"
#include "native_runtime/pdf/compress/compress_publish.h"
#include "os/files.h"
#include "os/process.h"

namespace native_runtime::pdf {

using namespace core::pdf_engine;

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

constexpr std::string_view kOutputInvalid = "pdf-compress:output-invalid";
constexpr std::string_view kWriteSession = "pdf-compress:write-session";

base::Seam<std::chrono::milliseconds> begin_limit{"pdf.compress-begin-limit", kCompressBeginPageCountLimit};

// The registry: ids from 1, behind one lock that is never held together
// with a session's own lock.
struct Registry {
  std::mutex lock;
  // Shared ownership lets a running append or finalize keep the session and its mutex alive after
  // a discard has erased the entry.
  std::map<std::uint64_t, std::shared_ptr<PdfCompressWriteSession>> sessions;
  std::uint64_t next_id = 1;
};

Registry& pdf_compress_write_registry() {
  static Registry registry;
  return registry;
}

std::shared_ptr<PdfCompressWriteSession> pdf_compress_session(std::uint64_t id) {
  auto& registry = pdf_compress_write_registry();
  std::lock_guard hold(registry.lock);
  auto found = registry.sessions.find(id);
  if (found == registry.sessions.end()) return nullptr;
  return found->second;
}

// Lookup and erase happen under one lock, so of two discards racing for the same id only one
// receives the session.
std::shared_ptr<PdfCompressWriteSession> unregister(std::uint64_t id) {
  auto& registry = pdf_compress_write_registry();
  std::lock_guard hold(registry.lock);
  auto found = registry.sessions.find(id);
  if (found == registry.sessions.end()) return nullptr;
  auto session = std::move(found->second);
  registry.sessions.erase(found);
  return session;
}

bool expired(const PdfCompressWriteSession& session) {
  // The deadline itself counts as expired: a session begun at 1,000 ms ends at 181,000 ms, not one
  // later.
  return session.clock->monotonic_millis() >= session.deadline_ms;
}

// Discard and expiry: a finalized session is left alone; otherwise the
// session is cancelled, the running qpdf ended, and the state released
// unless a finalize holds it (that finalize then fails and releases it).
void discard_pdf_compress_session(std::uint64_t id) {
  auto session = unregister(id);
  if (!session) return;
  std::optional<PdfCompressWriteState> state;
  {
    std::lock_guard hold(session->lock);
    if (session->finalized) return;
    // The flag outlasts the stop request: a finalize that is still in its qpdf checks takes this
    // lock before publishing and finds the flag set.
    session->cancelled = true;
    conversion::request_conversion_stop();
    os::kill_process_tree(conversion::CONVERSION_CHILD_PID.load());
    // Moving the value out leaves the optional engaged, so the reset below is what makes the
    // session read as empty.
    if (session->state) state.emplace(std::move(*session->state));
    session->state.reset();
  }
  // The state is local by now, so closing and deleting need no session lock.
  release_pdf_compress_state(state);
}

base::Status write_pdf_compress_chunk(std::uint64_t id, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  auto session = pdf_compress_session(id);
  if (!session) return fail_with(kWriteSession);
  std::lock_guard hold(session->lock);
  // The deadline is tested here as well, since the scheduled expiry may not have run yet.
  if (session->cancelled || expired(*session)) return fail_with(kCompressCancelled);
  if (!session->state) return fail_with(kWriteSession);
  PdfCompressWriteState& state = *session->state;
  // With 4,096 bytes acknowledged, only offset 4,096 is accepted; a repeated or skipped chunk is
  // refused and leaves the file as it was.
  if (offset != state.written) return fail_with(kOutputInvalid);
  // The remaining room is compared instead of a sum, so nothing can wrap: 5,000 expected and 4,096
  // written leave 904, and a chunk of 905 bytes is refused.
  const std::uint64_t room = state.written >= state.expected_bytes ? 0 : state.expected_bytes - state.written;
  if (bytes.size() > room) return fail_with(kOutputInvalid);
  if (!state.file) return fail_with(kWriteSession);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!os::write_all(*state.file, text)) {
    // What reached the file of this chunk is cut off again, so the file
    // stays what was acknowledged.
    base::ignore_result(state.file->truncate(state.written), "the chunk is refused either way");
    return base::fail(pdf_compress_output_path_error());
  }
  // The count moves only after the whole chunk was written, so a failed chunk leaves the accepted
  // offset unchanged.
  state.written += bytes.size();
  return {};
}

// Works on the state that finalize took, without the session lock during the qpdf runs; a discard
// can therefore get in and end them. The lock is taken only for the last look at the flag and the
// publishing.
base::Result<std::string> finish(os::Env& env, PdfCompressWriteSession& session, PdfCompressWriteState& state) {
  if (!state.file) return fail_with(kWriteSession);
  const bool synced = state.file->sync().has_value();
  // The close is tried even when the sync failed; only then are both results judged.
  const bool closed = state.file->close().has_value();
  state.file.reset();
  if (!synced || !closed) return base::fail(pdf_compress_output_path_error());
  if (state.written != state.expected_bytes) return fail_with(kOutputInvalid);
  // The counter says what was sent, this says what the folder holds under the hidden name; a
  // symbolic link there is not followed.
  auto info = state.temp.staged.folder().file_info(state.temp.staged.name(), os::Follow::No);
  if (!info) return base::fail(pdf_compress_output_path_error());
  if (info->size != state.expected_bytes) return fail_with(kOutputInvalid);

  auto qpdf = locate_qpdf(env);
  if (!qpdf) return fail_with("pdf-compress:qpdf-unavailable");
  const std::string path = state.temp.path.native();
  // With "--warning-exit-0" qpdf exits with 0 when it has only warnings, so these alone do not
  // refuse the upload.
  auto checked = qpdf_compress_pass(env, *qpdf, {"--warning-exit-0", "--check", path}, std::nullopt, true);
  if (!checked) return base::fail(checked.error());
  if (checked->exit_code != 0) return fail_with(kOutputInvalid);
  auto counted = qpdf_compress_pass(env, *qpdf, {"--show-npages", path}, std::nullopt, true);
  if (!counted) return base::fail(counted.error());
  auto pages = read_compress_page_count(*counted);
  if (!pages) return base::fail(pages.error());
  // The count is compared with the one taken from the input at begin: 11 pages for an input of 12
  // are refused.
  if (*pages != state.page_count) return fail_with(kOutputInvalid);

  // A discard waits for the publishing, and a cancel or the deadline seen
  // here stops it.
  std::lock_guard hold(session.lock);
  if (session.cancelled || expired(session)) return fail_with(kCompressCancelled);
  auto published = publish_compressed_pdf(state.temp, state.output_name);
  if (!published) return base::fail(published.error());
  // Set under the same lock as the publishing, so a discard that waited for it sees a finished
  // session and leaves it alone.
  session.finalized = true;
  return published;
}

}  // namespace

void release_pdf_compress_state(std::optional<PdfCompressWriteState>& state) {
  if (!state) return;
  if (state->file) base::ignore_result(state->file->close(), "the file is deleted next");
  state->file.reset();
  state->temp.staged.discard();
  state.reset();  // the guard last
}

base::Result<std::uint64_t> begin_pdf_compress_write(os::Env& env, const std::string& input_path,
                                                     const std::string& directory, std::uint64_t expected_bytes,
                                                     std::optional<std::uint64_t> target_bytes) {
  // Taken before any other work and held by this local until it moves into the state, so each
  // early return below gives it back.
  auto guard = conversion::begin_conversion();
  if (!guard) return fail_with("pdf-compress:busy");
  if (target_bytes && (*target_bytes < kMinCompressTargetBytes || *target_bytes > kMaxCompressTargetBytes))
    return fail_with("pdf-compress:invalid-target-size");
  constexpr std::string_view kInvalidPdf = "pdf-compress:invalid-pdf";
  // A NUL would cut the path short where it becomes a C string, such as an argument of qpdf.
  if (input_path.find('\0') != std::string::npos || !fs::path(input_path).is_absolute()) return fail_with(kInvalidPdf);
  auto info = env.file_info(input_path, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Regular || info->size == 0 || info->size > kMaxCompressInputBytes)
    return fail_with(kInvalidPdf);
  // The copy must be strictly smaller than the input: for 1,000,000 bytes, 999,999 pass and
  // 1,000,000 do not. It may equal the target.
  if (expected_bytes == 0 || expected_bytes >= info->size || (target_bytes && expected_bytes > *target_bytes))
    return fail_with(kOutputInvalid);
  auto qpdf = locate_qpdf(env);
  if (!qpdf) return fail_with("pdf-compress:qpdf-unavailable");
  auto counted = qpdf_compress_pass(env, *qpdf, {"--show-npages", input_path}, std::nullopt, true,
                                    begin_limit.get());
  if (!counted) return base::fail(counted.error());
  auto pages = read_compress_page_count(*counted);
  if (!pages) return base::fail(pages.error());
  if (*pages > kMaxCompressPages) return fail_with("pdf-compress:too-many-pages");

  // The folder is opened only after the input has passed, so a refused input leaves no hidden file
  // behind.
  auto folder = core::data_folder::open_gated_folder(env, directory, true);
  if (!folder) return base::fail(pdf_compress_output_path_error());
  auto temp = pdf_temp_output_path(env, *folder, PdfTool::Compress);
  if (!temp) return base::fail(temp.error());
  auto file = temp->staged.folder().open_for_writing(temp->staged.name(), 0600, true);
  if (!file) return base::fail(pdf_compress_output_path_error());

  auto session = std::make_shared<PdfCompressWriteSession>();
  session->deadline_ms = env.monotonic_millis() + kCompressSessionLifetime.count();
  session->clock = &env;
  // The initialisers follow the field order; the literal 0 is `written`.
  session->state.emplace(PdfCompressWriteState{std::move(*file), std::move(*temp),
                                               pdf_output_file_name(PdfTool::Compress, input_path), expected_bytes,
                                               0, *pages, std::move(*guard)});
  std::uint64_t id = 0;
  {
    auto& registry = pdf_compress_write_registry();
    std::lock_guard hold(registry.lock);
    // Ids are not reused, so the timer of a session that ended early finds nothing instead of
    // hitting a later session.
    id = registry.next_id++;
    registry.sessions.emplace(id, std::move(session));
  }
  env.schedule_after(kCompressSessionLifetime, [id] { expire_pdf_compress_session(id); });
  return id;
}

base::Status append_pdf_compress_chunk(std::uint64_t session_id, std::uint64_t offset,
                                       const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > kMaxCompressChunkBytes) return fail_with(kOutputInvalid);
  // The task borrows `bytes` by reference, which holds only because the join below waits for it
  // before this function returns.
  auto written = base::Runtime::global()
                     .spawn_blocking([session_id, offset, &bytes] {
                       return write_pdf_compress_chunk(session_id, offset, bytes);
                     })
                     .join();
  // Two results are nested: the outer one is the task's own failure, the inner one the status of
  // the chunk.
  if (!written) return base::fail(pdf_compress_output_path_error());
  return std::move(*written);
}

base::Result<std::string> finalize_pdf_compress_write(os::Env& env, std::uint64_t session_id) {
  auto session = pdf_compress_session(session_id);
  if (!session) return fail_with(kWriteSession);
  std::optional<PdfCompressWriteState> state;
  {
    // Taking the state under the lock makes finalize a single attempt: a second finalize or a late
    // chunk finds none and gets the write-session error.
    std::lock_guard hold(session->lock);
    if (session->state) state.emplace(std::move(*session->state));
    session->state.reset();
  }
  if (!state) return fail_with(kWriteSession);
  // The session ends here, whatever happens.
  auto result = finish(env, *session, *state);
  unregister(session_id);
  // Needed after a success too: the hidden name has been given up by then, but the guard is still
  // held.
  release_pdf_compress_state(state);
  return result;
}

void discard_pdf_compress_write(std::uint64_t session_id) { discard_pdf_compress_session(session_id); }

void expire_pdf_compress_session(std::uint64_t session_id) { discard_pdf_compress_session(session_id); }

void discard_open_pdf_compress_sessions() {
  std::vector<std::uint64_t> ids;
  {
    auto& registry = pdf_compress_write_registry();
    std::lock_guard hold(registry.lock);
    // The ids are copied first because each discard locks the registry itself, and a std::mutex
    // locked twice by one thread would deadlock.
    for (const auto& [id, session] : registry.sessions) ids.push_back(id);
  }
  for (std::uint64_t id : ids) discard_pdf_compress_session(id);
}

std::size_t open_pdf_compress_sessions() {
  auto& registry = pdf_compress_write_registry();
  std::lock_guard hold(registry.lock);
  return registry.sessions.size();
}

}  // namespace native_runtime::pdf

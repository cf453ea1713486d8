/*
 * Receives a document in ordered chunks and publishes it once it is complete and checked. Begin
 * validates the request, sweeps expired sessions and creates the partial file; append writes at
 * the running offset; finalize takes the partial out, verifies it and publishes it while holding
 * the table's lock. Discard and expiry take the same partial, and whoever takes it first decides
 * what becomes of the file. The table is shared so that a scheduled expiry can refer to it without
 * keeping it alive.
 */
#include "native_runtime/pdf/docx_write/pdf_to_word_sessions.h"

#include <cerrno>

#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/pdf/docx_write/docx_package.h"
#include "native_runtime/pdf/docx_write/errors.h"
#include "os/outputs.h"
#include "os/random.h"

namespace native_runtime::pdf::docx_write {

namespace {

constexpr std::size_t kIdBytes = 24;
constexpr std::uint32_t kPartialMode = 0600;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// The partial, taken out of its session under the session's lock.
std::optional<PdfToWordPartial> take_partial(PdfToWordSession& session) {
  // Waits for an append in progress, since that holds the same lock throughout its writing.
  std::lock_guard lock(session.lock);
  std::optional<PdfToWordPartial> taken;
  if (session.partial) {
    taken.emplace(std::move(*session.partial));
    // A moved-from optional still counts as filled, so it is emptied explicitly; otherwise a later
    // taker would get a hollow partial.
    session.partial.reset();
  }
  return taken;
}

// Cancels a session leaving the table and drops its partial file.
void end_unpublished(PdfToWordSession& session) {
  // Set before the partial is taken, so a finalize that already holds it sees the cancellation at
  // its last check. An append that passed its check earlier finds no partial and is refused.
  session.cancelled = true;
  take_partial(session).reset();
}

}  // namespace

// Guards the session map and the hook with one lock. The transparent comparison lets a string_view
// be looked up without building a string.
struct PdfToWordSessions::Table {
  mutable std::mutex lock;
  std::map<std::string, std::shared_ptr<PdfToWordSession>, std::less<>> sessions;
  std::function<void()> check_hook;

  void discard(std::string_view id) {
    std::lock_guard table_lock(lock);
    const auto it = sessions.find(id);
    if (it == sessions.end()) return;
    // This copy keeps the session alive past the erase, because it is still to be cancelled and
    // its lock is still to be used.
    const std::shared_ptr<PdfToWordSession> session = it->second;
    sessions.erase(it);
    end_unpublished(*session);
  }
};

base::Result<PdfToWordFolder> resolve_pdf_to_word_output_dir(os::Env& env, std::string_view directory) {
  const std::filesystem::path path(directory);
  if (directory.empty() || !path.is_absolute()) return fail(kOutputPath);
  if (auto allowed = core::data_folder::ensure_path_allowed(env, directory); !allowed) return fail(kOutputPath);
  // The folder and every ancestor that exists, as they are named: none may be
  // a link (one that does not exist yet is passed over). Mount points are
  // ordinary folders here.
  for (std::filesystem::path at = path;; at = at.parent_path()) {
    const auto info = env.file_info(at, os::Follow::No);
    if (info && info->kind == os::FileKind::Symlink) return fail(kOutputPath);
    if (at == at.parent_path()) break;
  }
  // Made where missing, and gated again where it really is.
  auto gated = core::data_folder::open_gated_folder(env, directory, true);
  if (!gated) return fail(kOutputPath);
  return PdfToWordFolder{std::move(gated->folder), std::move(gated->path)};
}

base::Result<std::string> publish_pdf_to_word_output(os::Env& env, PdfToWordPartial& partial) {
  auto stem = validate_docx_output_name(partial.file_name);
  if (!stem) return base::fail(stem.error());
  // A folder removed meanwhile is told as such, and not made again here.
  if (auto gone = os::output_fault_detail(ENOENT, partial.directory, 0); !gone.empty()) {
    return base::fail(std::string(kOutputPath) + gone);
  }
  // The folder must still be the one the session writes into.
  auto again = resolve_pdf_to_word_output_dir(env, partial.directory.native());
  if (!again) return base::fail(again.error());
  // Equal paths do not prove an equal folder: one moved away and replaced by another of the same
  // name has a different inode. Device and inode together identify the folder the partial lies in.
  const auto held = partial.staged.folder().info();
  const auto found = again->folder->info();
  if (!held || !found || held->device != found->device || held->inode != found->inode) return fail(kOutputPath);
  const std::string& file_name = partial.file_name;
  // Number 0 is the requested name itself, so "report.docx" is followed by "report_1.docx" and so
  // on up to "report_9999.docx".
  auto name = partial.staged.publish_numbered(
      [&](unsigned n) { return n == 0 ? file_name : *stem + "_" + std::to_string(n) + ".docx"; }, kLastOutputNumber);
  if (!name) {
    return base::fail(std::string(kOutputPath) +
                      os::output_fault_detail(name.error().code, partial.directory, partial.received_bytes));
  }
  return os::answer_path(env, partial.staged.folder(), partial.directory.native(), *name);
}

PdfToWordSessions::PdfToWordSessions(os::Env& env) : env_(env), table_(std::make_shared<Table>()) {}

base::Result<std::string> PdfToWordSessions::begin_pdf_to_word_session(std::string_view directory,
                                                                      std::string_view file_name,
                                                                      std::uint64_t expected_bytes) {
  // Name and size are checked before the folder is resolved, because resolving creates a missing
  // folder and a refused request should leave none behind.
  if (auto stem = validate_docx_output_name(file_name); !stem) return base::fail(stem.error());
  if (expected_bytes < kMinExpectedBytes || expected_bytes > kMaxExpectedBytes) return fail(kOutputLarge);
  auto folder = resolve_pdf_to_word_output_dir(env_, directory);
  if (!folder) return base::fail(folder.error() + os::folder_write_fault(std::filesystem::path(directory)));
  // The document's size is known: a disk without that room is told now.
  if (auto short_of = os::missing_space_detail(folder->path, expected_bytes)) {
    return base::fail(std::string(kOutputPath) + *short_of);
  }

  // Held until the new session is registered, so two begins cannot both find the table empty.
  std::lock_guard table_lock(table_->lock);
  const std::uint64_t now = env_.monotonic_millis();
  for (auto it = table_->sessions.begin(); it != table_->sessions.end();) {
    if (now < it->second->deadline_millis) {
      ++it;
      continue;
    }
    end_unpublished(*it->second);
    it = table_->sessions.erase(it);
  }
  // What the sweep left is still live. A session being finalized also stays in the table until its
  // outcome is known, so it keeps others out as well.
  if (!table_->sessions.empty()) return fail(kBusy);

  auto id = os::random_hex(kIdBytes);
  if (!id) return fail(kOutputPath);
  os::StagedFile staged(folder->folder, std::string(kPartialPrefix) + *id + std::string(kPartialSuffix));
  auto file = staged.create(kPartialMode);
  if (!file) return base::fail(std::string(kOutputPath) + os::output_fault_detail(file.error().code, folder->path, 0));
  auto session = std::make_shared<PdfToWordSession>();
  // Fixed here once: a session begun at 1,000 ms has the deadline 601,000 and is refused from
  // exactly that moment.
  session->deadline_millis = env_.monotonic_millis() + static_cast<std::uint64_t>(kSessionLifetime.count());
  session->partial.emplace(PdfToWordPartial{std::move(staged), std::move(*file), std::move(folder->path),
                                            std::string(file_name), expected_bytes, 0});
  table_->sessions.emplace(*id, std::move(session));
  return std::move(*id);
}

// The table's lock is released before the session is returned, and the shared pointer keeps it
// valid if it is discarded meanwhile. The answer can therefore be outdated at once, so callers
// look again under the session's lock or the table's.
base::Result<std::shared_ptr<PdfToWordSession>> PdfToWordSessions::check_pdf_to_word_session(std::string_view id) {
  std::shared_ptr<PdfToWordSession> session;
  {
    std::lock_guard table_lock(table_->lock);
    const auto it = table_->sessions.find(id);
    if (it == table_->sessions.end()) return fail(kSession);
    session = it->second;
  }
  if (session->cancelled || env_.monotonic_millis() >= session->deadline_millis) return fail(kCancelled);
  return session;
}

base::Status PdfToWordSessions::append_pdf_to_word_session(std::string_view id, std::uint64_t offset,
                                                           std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxChunkBytes) return fail(kOutputLarge);
  auto session = check_pdf_to_word_session(id);
  if (!session) return base::fail(session.error());
  std::lock_guard lock((*session)->lock);
  // A finalize or discard may have taken the partial between the check above and this lock.
  if (!(*session)->partial) return fail(kSession);
  PdfToWordPartial& partial = *(*session)->partial;
  // Worked out without wrapping: with 1,000 bytes expected, offset 900 leaves room for 100 and
  // offset 1,200 leaves 0.
  const std::uint64_t room = partial.expected_bytes > offset ? partial.expected_bytes - offset : 0;
  // Chunks must join exactly, so a gap, an overlap and a chunk sent twice are all refused.
  if (offset != partial.received_bytes || bytes.size() > room) return fail(kOutputInvalid);
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t done = 0; done < data.size();) {
    auto wrote = partial.file->write_some(data.substr(done));
    if (!wrote || *wrote == 0) {
      // A write that takes no bytes without an error is reported as a full disk; it would
      // otherwise loop for ever.
      const int error = wrote ? ENOSPC : wrote.error().code;
      return base::fail(std::string(kOutputPath) +
                        os::output_fault_detail(error, partial.directory, partial.expected_bytes));
    }
    done += *wrote;
  }
  // Counted only after the whole chunk is written. Finalize compares this count with the file's
  // real size, so stray bytes of a failed chunk do not pass.
  partial.received_bytes += bytes.size();
  return base::ok();
}

// The steps run inside a lambda so that each early return still reaches the cleanup after it. Once
// the partial is taken, the session ends whatever the outcome; a failed finalize cannot be
// repeated.
base::Result<std::string> PdfToWordSessions::finalize_pdf_to_word_session(std::string_view id) {
  auto session = check_pdf_to_word_session(id);
  if (!session) return base::fail(session.error());
  // Only the finalize that takes the partial ends the session: a second one
  // while the first checks the package finds none and leaves it alone.
  std::optional<PdfToWordPartial> partial = take_partial(**session);
  if (!partial) return fail(kSession);

  const auto outcome = [&]() -> base::Result<std::string> {
    const auto synced = partial->file->sync();
    // Closed even if the sync failed, and the sync error is the one reported. Both come before the
    // package is read back and published.
    const auto closed = partial->file->close();
    partial->file.reset();
    if (!synced || !closed) {
      const int error = (!synced ? synced.error() : closed.error()).code;
      return base::fail(std::string(kOutputPath) +
                        os::output_fault_detail(error, partial->directory, partial->expected_bytes));
    }
    if (partial->received_bytes != partial->expected_bytes) return fail(kOutputInvalid);
    os::Folder& folder = partial->staged.folder();
    const auto info = folder.file_info(partial->staged.name(), os::Follow::No);
    // The partial is gone with a folder removed meanwhile.
    if (!info) return base::fail(std::string(kOutputPath) + os::output_fault_detail(info.error().code, partial->directory, 0));
    // Looks at the name in the folder, not at the handle written through: it must still be a
    // regular file of exactly the received length.
    if (info->kind != os::FileKind::Regular || info->size != partial->received_bytes) return fail(kOutputInvalid);
    {
      auto file = folder.open_file(partial->staged.name());
      if (!file) return fail(kOutputPath);
      if (auto checked = check_docx_package(**file); !checked) return base::fail(checked.error());
    }
    std::function<void()> hook;
    {
      std::lock_guard table_lock(table_->lock);
      // Copied out so that the hook runs without the lock and may itself discard the session.
      hook = table_->check_hook;
    }
    if (hook) hook();
    // Held through publishing, so a discard comes either before this decision and cancels it, or
    // after the file is published. The session is compared by pointer as well as by id.
    std::lock_guard table_lock(table_->lock);
    const auto it = table_->sessions.find(id);
    if (it == table_->sessions.end() || it->second != *session || (*session)->cancelled ||
        env_.monotonic_millis() >= (*session)->deadline_millis) {
      return fail(kCancelled);
    }
    return publish_pdf_to_word_output(env_, *partial);
  }();

  partial.reset();  // removes the partial file unless it was published
  {
    std::lock_guard table_lock(table_->lock);
    const auto it = table_->sessions.find(id);
    // A discard may already have removed the entry, and only this very session may be erased.
    if (it != table_->sessions.end() && it->second == *session) table_->sessions.erase(it);
  }
  return outcome;
}

void PdfToWordSessions::discard_pdf_to_word_session(std::string_view id) { table_->discard(id); }

// The session's own deadline already refuses its use; this task makes sure that its partial file
// also goes when no later call sweeps it.
void PdfToWordSessions::expire_pdf_to_word_session(std::string id) {
  // The task holds the table weakly: a table gone by then has nothing to expire.
  env_.schedule_after(kSessionLifetime, [table = std::weak_ptr<Table>(table_), id = std::move(id)] {
    if (const auto live = table.lock()) live->discard(id);
  });
}

void PdfToWordSessions::set_check_hook(std::function<void()> hook) {
  std::lock_guard table_lock(table_->lock);
  table_->check_hook = std::move(hook);
}

// Includes sessions past their deadline that neither a begin nor the expiry task has removed yet.
std::size_t PdfToWordSessions::size() const {
  std::lock_guard table_lock(table_->lock);
  return table_->sessions.size();
}

}  // namespace native_runtime::pdf::docx_write

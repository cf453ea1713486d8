/*
 * Runs one ffmpeg command per preview request and lets another thread cancel it by request id.
 * Registering puts a Running slot in the map, which owns the sending end of a signal, and hands
 * the caller a registration with the receiving end. A cancel finds the slot and sends; the job
 * notices because the signal's eventfd turns readable while the child's output is collected.
 * Destroying the registration releases the id. The map is guarded by the registry's lock, the
 * signal's flags by a small lock of their own.
 */
#include "native_runtime/media/preview_engine.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "base/utf8.h"
#include "native_runtime/media/child_output.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"
#include "native_runtime/media/media_inputs.h"

namespace native_runtime::media {

namespace detail {

// The one-shot signal between a Running slot and its render. The eventfd
// becomes readable once, when the signal is sent or its sender dropped, so a
// running job watches it in the same poll as its child.
struct PreviewCancelState {
  // Guards the two flags, of which at most one is ever set.
  std::mutex mutex;
  bool sent = false;
  bool dropped = false;
  os::UniqueFd event;

  // The first call wins and later ones return without writing. PreviewJobRegistry::cancel relies
  // on this: it sends, then erases the slot, whose sender calls mark(false) as it is destroyed,
  // and that must not turn the cancel into a drop. The flag is set before the eventfd is written,
  // so a job woken by the descriptor finds it in place.
  void mark(bool by_send) {
    {
      std::lock_guard lock(mutex);
      if (sent || dropped) return;
      (by_send ? sent : dropped) = true;
    }
    // An eventfd takes an 8-byte integer and adds it to its counter, hence the 64-bit type; a
    // count above zero makes it readable. The write needs no lock, since the flags let a single
    // caller get this far.
    const std::uint64_t one = 1;
    base::ignore_result(os::write_all(event.get(), std::string_view(reinterpret_cast<const char*>(&one), sizeof one)),
                        "a counter that cannot overflow from one write");
  }
};

}  // namespace detail

namespace {

base::Status fail_with(std::string_view code) { return base::fail(std::string(code)); }

std::uint64_t steady_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// The ranges are spelled out, so the answer does not depend on the locale, and the bytes of
// non-ASCII UTF-8 text fail. "render-7" passes; "render_7" and an id of 65 letters do not.
bool is_valid_preview_request_id(std::string_view id) {
  if (id.empty() || id.size() > kPreviewRequestIdBytes) return false;
  for (const char c : id) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-') return false;
  }
  return true;
}

PreviewCancelSender::~PreviewCancelSender() {
  // A moved-from sender holds a null pointer and so marks nothing when it is destroyed.
  if (state_) state_->mark(false);
}

void PreviewCancelSender::send() {
  if (state_) state_->mark(true);
}

PreviewJobRegistry::PreviewJobRegistry(Clock clock) : clock_(std::move(clock)) {}

std::uint64_t PreviewJobRegistry::now_millis() const { return clock_ ? clock_() : steady_millis(); }

void PreviewJobRegistry::purge_expired() {
  const std::uint64_t now = now_millis();
  // Running slots stay whatever their age. The first comparison guards the unsigned subtraction: a
  // slot stamped 5,000 against a clock at 4,000 would otherwise wrap to a huge age. A cancel
  // recorded at 1,000 is kept up to 181,000 and goes at 181,001.
  std::erase_if(slots_, [now](const auto& entry) {
    const auto* cancelled = std::get_if<Cancelled>(&entry.second);
    return cancelled && now > cancelled->at_millis && now - cancelled->at_millis > kCancelledSlotMillis;
  });
}

base::Result<PreviewRegistration> PreviewJobRegistry::register_job(const std::optional<std::string>& request_id) {
  // A generated id passes the check below: the 7-byte prefix and at most 20 digits make 27 bytes.
  // Numbering starts at "legacy-0".
  const std::string id =
      request_id ? *request_id : std::string(kGeneratedRequestPrefix) + std::to_string(next_generated_id_++);
  if (!is_valid_preview_request_id(id)) return base::fail(std::string(kPreviewInvalidRequest));
  auto signal = std::make_shared<detail::PreviewCancelState>();
  // The descriptor is made before the registry's lock is taken, so a failure here leaves the map
  // untouched.
  signal->event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!signal->event) return base::fail(std::string(kPreviewEngineFailed));
  auto taken = mutex_.with_lock([&]() -> base::Status {
    // Purging first keeps an expired cancel from refusing this render or counting towards the slot
    // limit.
    purge_expired();
    const auto found = slots_.find(id);
    if (found != slots_.end()) {
      // The id is looked up before the limits are tested, so a recorded cancel is answered and
      // consumed even when the table is full.
      if (std::holds_alternative<Cancelled>(found->second)) {
        slots_.erase(found);  // the cancel is consumed
        return fail_with(kPreviewCancelled);
      }
      return fail_with(kPreviewBusy);
    }
    // Both kinds of slot count here, but just the Running ones below: a ninth render is refused
    // while 8 run, however few cancels are recorded.
    if (slots_.size() >= kMaxPreviewSlots) return fail_with(kPreviewBusy);
    std::size_t running = 0;
    for (const auto& [key, slot] : slots_) running += std::holds_alternative<Running>(slot) ? 1 : 0;
    if (running >= kMaxRunningPreviews) return fail_with(kPreviewBusy);
    slots_.emplace(id, Running{PreviewCancelSender(signal)});
    return {};
  });
  if (!taken) return base::fail(std::move(taken.error()));
  // Built only once the slot is in the map. A refused request must not create a registration,
  // because its destructor would release the slot another render holds under the same id.
  return PreviewRegistration(*this, id, std::move(signal));
}

void PreviewJobRegistry::release(std::string_view request_id) {
  std::optional<Slot> removed;
  base::ignore_result(mutex_.with_lock([&]() -> base::Status {
                        const auto found = slots_.find(request_id);
                        if (found == slots_.end()) return {};
                        // Moving the slot out leaves a null sender in the map, so the erase below
                        // signals nothing while the lock is held.
                        removed.emplace(std::move(found->second));
                        slots_.erase(found);
                        return {};
                      }),
                      "a poisoned registry releases nothing");
  // The sender is dropped outside the lock: waking the job needs no registry.
  removed.reset();
}

base::Status PreviewJobRegistry::cancel(std::string_view request_id) {
  if (!is_valid_preview_request_id(request_id)) return fail_with(kPreviewInvalidRequest);
  return mutex_.with_lock([&]() -> base::Status {
    purge_expired();
    const auto found = slots_.find(request_id);
    if (found != slots_.end()) {
      if (auto* running = std::get_if<Running>(&found->second)) running->sender.send();
      // The old slot goes first, which frees a place: with 256 slots held, this id among them, the
      // count falls to 255 and the cancel can still be recorded. A repeated cancel thus also
      // renews its time.
      slots_.erase(found);
    }
    // The record refuses a render that registers under this id later. If the id was running, the
    // ended job's registration removes the record again through release().
    if (slots_.size() < kMaxPreviewSlots) slots_.emplace(std::string(request_id), Cancelled{now_millis()});
    return {};
  });
}

// Nothing is purged here, so a Cancelled slot past its time is still reported until the next
// register or cancel.
base::Result<std::optional<PreviewJobRegistry::SlotKind>> PreviewJobRegistry::slot_of(std::string_view id) {
  return mutex_.with_lock([&]() -> base::Result<std::optional<SlotKind>> {
    const auto found = slots_.find(id);
    if (found == slots_.end()) return std::optional<SlotKind>();
    return std::holds_alternative<Running>(found->second) ? SlotKind::Running : SlotKind::Cancelled;
  });
}

base::Result<std::size_t> PreviewJobRegistry::slot_count() {
  return mutex_.with_lock([&]() -> base::Result<std::size_t> { return slots_.size(); });
}

PreviewJobRegistry& preview_job_registry() {
  static PreviewJobRegistry registry;
  return registry;
}

PreviewRegistration::PreviewRegistration(PreviewJobRegistry& registry, std::string id,
                                         std::shared_ptr<detail::PreviewCancelState> signal)
    : registry_(&registry), id_(std::move(id)), signal_(std::move(signal)) {}

// Clearing the source's registry pointer leaves one owner, so the id is released once. The source
// gives up its signal too and must not be queried afterwards.
PreviewRegistration::PreviewRegistration(PreviewRegistration&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(std::move(other.id_)), signal_(std::move(other.signal_)) {}

PreviewRegistration::~PreviewRegistration() {
  if (registry_) registry_->release(id_);
}

bool PreviewRegistration::cancel_sent() const {
  std::lock_guard lock(signal_->mutex);
  return signal_->sent;
}

bool PreviewRegistration::sender_dropped() const {
  std::lock_guard lock(signal_->mutex);
  return signal_->dropped;
}

int PreviewRegistration::cancel_fd() const { return signal_->event.get(); }

base::Result<PreviewRegistration> register_preview_job(PreviewJobRegistry& registry,
                                                       const std::optional<std::string>& request_id) {
  return registry.register_job(request_id);
}

void release_preview_job(PreviewJobRegistry& registry, std::string_view request_id) { registry.release(request_id); }

base::Status cancel_video_preview_job(PreviewJobRegistry& registry, std::string_view request_id) {
  return registry.cancel(request_id);
}

base::Result<PreviewRunOutput> run_preview_job(const PreviewJob& job, PreviewRegistration& registration) {
  // A cancel that arrives after this test is not lost: it leaves the eventfd readable, and the
  // collection below watches that descriptor.
  if (registration.cancel_sent()) return base::fail(std::string(kPreviewCancelled));
  // A sender dropped unsent before the start belongs to a slot that an
  // earlier render's release removed: this job runs without a cancel branch.
  const bool cancellable = !registration.sender_dropped();

  // The command is copied so that the streams can be set here, whatever the job holds. Stdout is
  // the result itself and must not be mixed with stderr, which is kept to tell why ffmpeg failed.
  os::SpawnOptions options = job.command;
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  options.stderr_to_stdout = false;
  auto child = os::spawn(options);
  if (!child || child->stdout_fd() < 0 || child->stderr_fd() < 0) return base::fail(std::string(kPreviewEngineFailed));

  ChildOutputLimits limits;
  limits.stdout_cap = job.stdout_cap;
  limits.stderr_cap = kPreviewStderrCap;
  // A dropped signal has already made its eventfd readable, so watching it would end this job at
  // once; -1 is passed instead.
  limits.cancel_fd = cancellable ? registration.cancel_fd() : -1;
  limits.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(job.time_limit);
  ChildOutput output = collect_child_output(*child, limits);
  switch (output.end) {
    case ChildOutputEnd::Completed:
      break;
    case ChildOutputEnd::Cancelled:
      return base::fail(std::string(kPreviewCancelled));
    case ChildOutputEnd::TimedOut:
      return base::fail(std::string(kPreviewTimeout));
    case ChildOutputEnd::OutputTooLarge:
      return base::fail(std::string(kPreviewOutputTooLarge));
    case ChildOutputEnd::Failed:
      return base::fail(std::string(kPreviewEngineFailed));
  }
  PreviewRunOutput run;
  run.stdout_bytes = std::move(output.stdout_bytes);
  run.stderr_bytes = std::move(output.stderr_bytes);
  // A child ended by SIGKILL, signal 9, reads as 137, so callers that test for a non-zero code
  // also catch ends by signal.
  run.exit_code = output.status.code ? *output.status.code : 128 + output.status.signal.value_or(0);
  return run;
}

base::Result<std::string> start_preview_job(const PreviewJob& job, PreviewRegistration registration) {
  auto run = run_preview_job(job, registration);
  // The registration goes when this returns, on every path.
  if (!run) return base::fail(std::move(run.error()));
  // ffmpeg refused the input's content: answered as the input check would.
  if (run->exit_code != 0 && ffmpeg_refused_input(base::utf8_lossy(run->stderr_bytes))) {
    return base::fail(std::string(kMediaInvalidInput));
  }
  // Exit code 0 with no bytes is a failure as well, so a successful answer is never empty.
  if (run->exit_code != 0 || run->stdout_bytes.empty()) return base::fail(std::string(kPreviewEngineFailed));
  return std::move(run->stdout_bytes);
}

}  // namespace native_runtime::media

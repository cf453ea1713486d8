/*
 * Converts a list of video files with a bounded number of workers at a time. The request is
 * checked first and one video encoder is chosen for the whole batch; then each file gets a
 * blocking task and a slot number. A worker posts its number to a shared queue as it ends, and the
 * batch thread takes numbers from there, joins the matching handles and counts the results. Slots
 * and counts belong to the batch thread alone, so just the queue needs a lock. A stop request ends
 * the starting of files, but started workers are still waited for.
 */
#include "native_runtime/media/video_convert/video_batch.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/runtime.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/conversion/conversion_job.h"
#include "native_runtime/dependencies/ffmpeg_locator.h"
#include "native_runtime/media/video_convert/encoder_settings.h"
#include "native_runtime/media/video_convert/video_convert_worker.h"

namespace native_runtime::media::video_convert {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

// Input extensions, without the dot. "m4v" is accepted here although it is no target format.
constexpr std::string_view kVideoExtensions[] = {"mp4", "avi", "mkv", "mov", "flv", "wmv", "m4v", "webm", "ts"};

// Which worker slots have finished, in the order they did. A worker posts
// its slot as its last act, also when it throws; the batch then joins that
// worker's handle, which is done a moment later.
class FinishedSlots {
 public:
  void post(std::size_t slot) {
    {
      std::lock_guard lock(mutex_);
      finished_.push_back(slot);
    }
    ready_.notify_one();
  }
  // The next finished slot; a worker the runtime dropped without running
  // it posts nothing, so the running handles are looked at now and then too.
  template <class IsFinished>
  std::size_t next(const IsFinished& any_finished_unposted) {
    // The predicate runs without the lock, so workers can post meanwhile. The queue is then tested
    // again: a worker posts before its handle finishes, so a finished handle with an empty queue
    // means that nothing will be posted for it. Returning it while its number was queued would
    // account for the slot twice.
    std::unique_lock lock(mutex_);
    while (finished_.empty()) {
      if (ready_.wait_for(lock, std::chrono::milliseconds(250)) == std::cv_status::timeout) {
        lock.unlock();
        const auto dropped = any_finished_unposted();
        lock.lock();
        if (dropped && finished_.empty()) return *dropped;
      }
    }
    const std::size_t slot = finished_.front();
    finished_.pop_front();
    return slot;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::size_t> finished_;
};

// One started worker. Its position in the vector is its slot number, so entries are not removed
// while the batch runs.
struct Running {
  base::JoinHandle<VideoConvertWorkerResult> handle;
  std::string file_name;
  std::uint64_t current = 0;
  // Set once the slot is accounted for, so the search for dropped workers passes over it and its
  // handle is joined once.
  bool posted_or_joined = false;
};

base::Result<conversion::ImageBatchResult> run_batch(base::Runtime& runtime, os::Env& env,
                                                     dependencies::FfmpegLocator& ffmpeg,
                                                     const conversion::EmitEvent& emit,
                                                     const VideoBatchRequest& request) {
  // Each check ends the batch with its own error before any worker starts. The encoder test comes
  // last because it starts a process.
  auto inputs = validate_video_inputs(env, request.input_paths);
  if (!inputs) return base::fail(std::move(inputs.error()));
  auto folder = prepare_video_output_dir(env, request.output_dir);
  if (!folder) return base::fail(std::move(folder.error()));
  auto settings = video_encoder_settings(request.target_format);
  if (!settings) return base::fail(std::move(settings.error()));
  auto program = ffmpeg.require_path();
  if (!program) return base::fail(std::move(program.error()));
  std::string video_encoder = settings->video_encoder;
  if (settings->hardware_encoder && hardware_encoder_works(env, *program, *settings->hardware_encoder)) {
    video_encoder = *settings->hardware_encoder;
  }

  const std::uint64_t total = inputs->size();
  // No more workers than files: 3 files give a limit of at most 3.
  const std::size_t limit = std::min<std::size_t>(inputs->size(), kVideoWorkerSlots);
  conversion::ImageBatchResult result;
  result.output_dir = base::utf8_lossy(folder->as_sent);
  // Shared with the workers, so the queue outlives this function if a worker is still to post.
  auto finished = std::make_shared<FinishedSlots>();
  std::vector<Running> slots;
  std::size_t running = 0;

  const auto account = [&](std::size_t slot) {
    Running& worker = slots[slot];
    worker.posted_or_joined = true;
    --running;
    auto outcome = worker.handle.join();
    // A join without a result means that the worker threw or was dropped; it counts as one failed
    // file and the batch goes on.
    if (!outcome) {
      ++result.fail_count;
      result.errors.push_back(std::string(kVideoWorkerFailed) + outcome.error().text());
      return;
    }
    if (!outcome->error) {
      ++result.success_count;
      return;
    }
    // A cancelled file counts neither as a success nor as a failure.
    if (*outcome->error == kVideoCancelled) return;
    ++result.fail_count;
    result.errors.push_back(outcome->file_name + ": " + *outcome->error);
    conversion::emit_convert_progress(
        emit, {outcome->file_name, outcome->current, total, 1.0, std::string(conversion::kStatusError)});
  };
  const auto wait_for_one = [&] {
    account(finished->next([&]() -> std::optional<std::size_t> {
      // Finds a worker whose task ended without running, and which therefore posted nothing.
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].posted_or_joined && slots[i].handle.is_finished()) return i;
      }
      return std::nullopt;
    }));
  };

  // With a limit of 4, the fourth start waits until one worker is accounted for before the fifth
  // file is taken. A stop seen here leaves the remaining files unstarted.
  for (std::uint64_t index = 0; index < total; ++index) {
    if (conversion::conversion_stop_requested()) break;
    const fs::path& input = (*inputs)[index];
    std::string name = input.filename().string();
    // The name goes into error texts and to the worker for display, so one that is not valid UTF-8
    // is replaced; the path itself is passed on unchanged.
    if (name.empty() || !base::is_valid_utf8(name)) name = "video";
    VideoConvertWorkerInput work{env,           emit,          name,          index, total, input, *program,
                                 folder->canonical, video_encoder, settings->audio_encoder, settings->extension};
    const std::size_t slot = slots.size();
    auto handle = runtime.spawn_blocking([work = std::move(work), finished, slot] {
      // The destructor posts on a normal return and on an exception alike. It runs inside the
      // task, hence before the handle counts as finished.
      struct Post {
        std::shared_ptr<FinishedSlots> to;
        std::size_t slot;
        ~Post() { to->post(slot); }
      } post{finished, slot};
      return run_video_convert_worker(work);
    });
    // The worker may post before this line, which does no harm: this same thread reads the queue,
    // and does so after the entry exists.
    slots.push_back({std::move(handle), name, index + 1});
    ++running;
    while (running >= limit) wait_for_one();
  }
  while (running > 0) wait_for_one();

  // Tested after the last join, so no worker of this batch is still running when the answer is
  // given. A stop turns the whole batch into a cancel, even if some files were converted.
  if (conversion::conversion_stop_requested()) return base::fail(std::string(kVideoCancelled));
  return result;
}

}  // namespace

base::Result<std::vector<fs::path>> validate_video_inputs(os::Env& env, const std::vector<std::string>& paths) {
  return check_input_files(env, paths,
                           {{kVideoExtensions, kVideoInvalidInput, kVideoInputTooLarge}, kMaxVideoInputs,
                            kVideoMissingInput, kVideoTooManyFiles, kVideoDuplicateInput});
}

base::Result<OutputDir> prepare_video_output_dir(os::Env& env, std::string_view folder) {
  auto canonical = prepare_output_folder(env, folder);
  if (!canonical) return base::fail(std::string(kVideoOutputPath) + output_folder_fault(env, folder));
  // Keeps both forms: the text as sent goes back in the batch result, the canonical path goes to
  // the workers.
  return OutputDir{std::string(folder), std::move(*canonical)};
}

base::Result<conversion::ImageBatchResult> convert_video_batch(base::Runtime& runtime, os::Env& env,
                                                               dependencies::FfmpegLocator& ffmpeg,
                                                               const conversion::EmitEvent& emit,
                                                               const VideoBatchRequest& request) {
  // The lambda borrows the arguments by reference, so they must stay alive until the batch has
  // ended.
  return conversion::run_guarded_conversion<conversion::ImageBatchResult>(
      runtime, conversion::kConversionBusy, "Video conversion worker failed: ",
      [&] { return run_batch(runtime, env, ffmpeg, emit, request); });
}

}  // namespace native_runtime::media::video_convert

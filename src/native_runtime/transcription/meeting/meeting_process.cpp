/*
 * Runs one outside program for a meeting job and gathers what it prints, while the calling thread
 * watches for a cancel, the time limit and the program's end. Two reader threads each own one
 * output pipe and fill a local string that this thread reads only after joining them. Whichever
 * way the watch ends, control passes through the same steps: kill if the watch failed, join the
 * readers, then report. A cancel outranks a finished program, so output is returned only if the
 * job is still wanted at the end.
 */
#include "native_runtime/transcription/meeting/meeting_process.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <thread>

#include "native_runtime/transcription/meeting/meeting_jobs.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::transcription::meeting {

namespace {

base::Status fail_with(std::string_view code) { return base::fail(std::string(code)); }

}  // namespace

std::string read_child_output_capped(os::UniqueFd pipe) {
  std::string kept;
  std::array<char, kOutputReadBytes> buffer;
  for (;;) {
    const ssize_t count = ::read(pipe.get(), buffer.data(), buffer.size());
    // A signal can interrupt the read before any data arrives; that is neither an end nor an
    // error, so the read is repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    // The kept text never exceeds the cap, so this cannot wrap. After 64 full reads of 8,192 bytes
    // the room is 0, and later reads append nothing but still empty the pipe.
    const std::size_t room = kCapturedOutputBytes - kept.size();
    kept.append(buffer.data(), std::min(room, static_cast<std::size_t>(count)));
  }
  return kept;
}

base::Result<media::ProcessOutput> run_meeting_job_process(os::Env& env, const MeetingTranscriptionJob& job,
                                                           const std::filesystem::path& program,
                                                           const std::vector<std::string>& arguments,
                                                           const MeetingProcessLimits& limits) {
  if (auto checked = check_meeting_job_cancelled(job); !checked) return std::unexpected(checked.error());
  auto spawned = os::spawn(media::transcription_child_options(env, program, arguments));
  if (!spawned) return base::fail(std::string(media::kEngineFailed));
  os::Child child = std::move(*spawned);

  std::string stdout_bytes;
  std::string stderr_bytes;
  // The readers start before the watch loop because a program blocked on a full pipe would never
  // exit.
  std::thread stdout_reader(
      [pipe = child.take_stdout(), &stdout_bytes]() mutable { stdout_bytes = read_child_output_capped(std::move(pipe)); });
  std::thread stderr_reader(
      [pipe = child.take_stderr(), &stderr_bytes]() mutable { stderr_bytes = read_child_output_capped(std::move(pipe)); });

  const auto started = std::chrono::steady_clock::now();
  base::Status noted;
  std::optional<int> exit_code;
  for (;;) {
    if (auto checked = check_meeting_job_cancelled(job); !checked) {
      noted = checked;
      break;
    }
    // The cast drops fractions: with the default limit, 7,200.9 seconds counts as 7,200 and the
    // program runs on until 7,201.
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (ran >= limits.child_time_limit) {
      noted = fail_with(kTimeout);
      break;
    }
    auto state = child.try_wait();
    if (!state) {
      noted = fail_with(media::kEngineFailed);
      break;
    }
    if (*state) {
      exit_code = (*state)->code;
      break;
    }
    // Waits on the child itself, so an ending child is seen at once and a
    // running one is looked at again after one interval.
    child.await_exit(limits.poll_interval);
  }
  // `noted` holds an error only when the loop ended without an exit code. The kill must precede
  // the joins, since the readers wait for the pipes to close.
  if (!noted) {
    // Only this process: a cancel or time-out ends the program alone.
    os::kill_child_process(child);
  }
  stdout_reader.join();
  stderr_reader.join();
  if (!noted) return std::unexpected(noted.error());
  // Catches a cancel that arrived after the loop's last check, for instance while the readers were
  // finishing.
  if (auto checked = check_meeting_job_cancelled(job); !checked) return std::unexpected(checked.error());
  return media::ProcessOutput{exit_code, std::move(stdout_bytes), std::move(stderr_bytes)};
}

}  // namespace native_runtime::transcription::meeting

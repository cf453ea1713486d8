/*
 * Runs the embedded conversion script as one child process and turns its status file into
 * published documents while it works. run_word_driver settles the paths, puts the scripts into the
 * batch folder and starts the child; its loop then looks at the stop request and the time limit,
 * reads the status file, asks whether the child has ended, and sleeps. publish_new_rows passes
 * each finished row to publish_word_output with the shared WordJobContext. Publishing runs inside
 * that loop, so a slow document delays the next look at cancel and limit.
 */
#include "native_runtime/office/word/batch/word_driver.h"

#include <atomic>
#include <set>
#include <system_error>
#include <utility>

#include "base/seams.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/office/libreoffice/embedded_scripts.h"
#include "native_runtime/office/libreoffice/office_process.h"
#include "native_runtime/office/script_status.h"
#include "native_runtime/office/word/batch/word_publish.h"
#include "native_runtime/office/word/watermark/word_watermark.h"
#include "os/env.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::office::word {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRenderFailed = "word-render:render-failed";
constexpr std::size_t kMaxStatusBytes = 16 * 1024 * 1024;

base::Seam<std::chrono::milliseconds> driver_limit{"word.driver-limit", kWordDriverLimit};

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// Hands every newly finished row on, once per index.
void publish_new_rows(os::Env& env, const fs::path& status_file, std::set<std::uint64_t>& reported,
                      WordJobContext& context) {
  // A file that cannot be read, as before the driver's first write, counts as no news yet and not
  // as a failure.
  auto bytes = env.read_file(status_file, kMaxStatusBytes, os::Follow::No);
  if (!bytes) return;
  // The driver replaces the file whole; one that does not read is tried
  // again at the next poll.
  auto status = read_word_batch_status(*bytes);
  if (!status) return;
  for (auto& row : status->files) {
    if (row.status != kStatusSuccess && row.status != kStatusFailed) continue;
    // The index is recorded before publishing, so a document whose publishing fails is not tried
    // again. With row 0 finished at the first poll and row 1 at the second, the second poll passes
    // on only row 1.
    if (!reported.insert(row.index).second) continue;
    if (row.status == kStatusFailed) {
      publish_word_output(env, context, row.index,
                          "word-render:" + (row.code ? *row.code : std::string("render-failed")));
    } else {
      publish_word_output(env, context, row.index,
                          WordDriverSuccess{std::move(row.font_notices), std::move(row.field_update)});
    }
  }
}

}  // namespace

std::chrono::milliseconds word_driver_limit() { return driver_limit.get(); }

base::Status run_word_driver(os::Env& env, const fs::path& launcher, const fs::path& batch_folder,
                             const fs::path& manifest, WordJobContext& context) {
  // A launcher in a bin folder is often a link: the program folder is the
  // one its real path lies in.
  std::error_code error;
  const fs::path real = fs::canonical(launcher, error);
  if (error || !real.has_parent_path()) return fail("word-render:runtime-missing");
  const fs::path program_folder = real.parent_path();
  const auto python = find_libreoffice_python(env, launcher);
  if (!python) return fail("word-render:python-missing");
  for (const auto name : kWordDriverScripts) {
    if (!write_embedded_script(env, batch_folder, name)) return fail(kWordRenderOutputPath);
  }
  const fs::path status_file = batch_folder / std::string(kWordBatchStatusFile);

  os::SpawnOptions options;
  options.program = *python;
  options.args = {(batch_folder / "word-to-pdf.py").string(), launcher.string(), "--manifest", manifest.string(),
                  (batch_folder / "profile").string(), status_file.string()};
  options.working_dir = program_folder;
  os::apply_to_child(env, options);
  options.env_set.emplace_back("SAL_USE_VCLPLUGIN", "svp");
  options.env_set.emplace_back("SAL_DISABLE_PRINTERLIST", "1");
  options.env_set.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
  // With no pipes there is nothing to drain, so a talkative child cannot block on a full one.
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Null;
  options.stderr_mode = os::Stdio::Null;
  // The driver's Writer inherits the namespace: nothing it loads reaches an address.
  start_without_network(env, options);
  auto driver = os::spawn(options);
  if (!driver) return fail("word-render:runtime-start-failed");

  std::set<std::uint64_t> reported;
  const std::uint64_t started = env.monotonic_millis();
  const auto limit = static_cast<std::uint64_t>(word_driver_limit().count());
  while (!core::conversion::conversion_stop_requested()) {
    // Exactly 180000 ms still continues, 180001 ends the run. The monotonic clock keeps a change
    // of the system time out of this.
    if (env.monotonic_millis() - started > limit) break;
    publish_new_rows(env, status_file, reported, context);
    auto ended = driver->try_wait();
    if (!ended) {
      os::kill_process_tree_and_reap(*driver);
      return fail(kRenderFailed);
    }
    if (*ended) {
      // A row written just before the exit is published too.
      publish_new_rows(env, status_file, reported, context);
      if ((*ended)->success()) return {};
      // Documents published before a bad exit stay published; only the run itself answers with a
      // failure.
      return fail(kRenderFailed);
    }
    env.sleep_for(kWordDriverPoll);
  }
  os::kill_process_tree_and_reap(*driver);
  // The stop request is read again here, so a cancel that arrives while a timed-out tree is being
  // ended is answered as cancelled.
  return fail(core::conversion::conversion_stop_requested() ? kWordRenderCancelled : kWordRenderTimeout);
}

}  // namespace native_runtime::office::word

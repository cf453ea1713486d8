/*
 * Turns one workbook into a PDF by running LibreOffice programs as child processes. The direct
 * route copies the input into the work folder, starts a listener on a random pipe, runs the script
 * against it and reads back the counts the script wrote. The compatibility route converts to ODS
 * with a separate profile and hands the result to the direct route. Children pass through
 * start_registered and then finish_registered or stop_listener, which keep the registry in step
 * with live processes. A stop request is checked around these steps, because it can arrive at any
 * moment.
 */
#include "native_runtime/office/excel/excel_render.h"

#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/office/file_names.h"
#include "native_runtime/office/libreoffice/embedded_scripts.h"
#include "native_runtime/office/libreoffice/office_process.h"
#include "native_runtime/office/libreoffice/extension_cache.h"
#include "native_runtime/office/libreoffice/profile_settings.h"
#include "native_runtime/dependencies/libreoffice_probe.h"
#include "os/outputs.h"
#include "os/output_readers.h"
#include "os/process.h"
#include "os/random.h"
#include "os/system_env.h"
#include "payload/write.h"

namespace native_runtime::office::excel {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;
using core::conversion::EXCEL_CHILD_PROCESSES;

constexpr std::string_view kRenderFailed = "excel-render:render-failed";
constexpr std::string_view kOutputPath = "excel-render:output-path";
constexpr std::string_view kRuntimeMissing = "excel-render:runtime-missing";
constexpr std::string_view kPythonMissing = "excel-render:python-missing";
constexpr std::string_view kCancelled = "excel-render:cancelled";
constexpr std::string_view kTimeout = "excel-render:timeout";
constexpr std::size_t kMaxMetadataBytes = 65536;
constexpr int kListenerStartAttempts = 3;
constexpr std::uint64_t kMinOdsBytes = 16;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// How a registered child ended.
struct RegisteredRun {
  bool timed_out = false;
  std::optional<os::ExitStatus> status;  // none when waiting failed
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs a started child to its end under the registry and the tracked slot:
// both are cleared before the child is killed or reaped, so an id they hold
// always names a live child of ours.
RegisteredRun finish_registered(os::Child& child, std::chrono::milliseconds limit) {
  const auto pid = static_cast<std::uint32_t>(child.pid());
  // Both pipes are drained at the same time, each on its own thread. A child that filled one pipe
  // while nobody read it would block and run into the time limit.
  auto out = std::async(std::launch::async, os::read_handle_to_end, child.take_stdout());
  auto err = std::async(std::launch::async, os::read_handle_to_end, child.take_stderr());
  RegisteredRun run;
  run.timed_out = !child.await_exit(limit);
  base::ignore_result(conversion::forget_conversion_child(pid), "a newer record is not ours to clear");
  EXCEL_CHILD_PROCESSES.remove(pid);
  // The stop request is looked at again because the child has just left the registry, so a cancel
  // arriving now no longer finds it there.
  if (run.timed_out || conversion::conversion_stop_requested()) os::kill_process_tree(pid);
  // What the child left in its group (holding its output open) goes too.
  auto reaped = os::reap_with_process_group(child);
  if (reaped) run.status = *reaped;
  // The readers finish when the last holder of each pipe closes it. Collecting their output before
  // the group is ended could wait on a grandchild that still has the pipe open.
  run.stdout_bytes = out.get();
  run.stderr_bytes = err.get();
  return run;
}

// Starts a child and lists it for cancellation; `tracked` also records it as the current
// conversion child. Even when a stop request kills it at once, the child is returned, so the
// caller must still finish it to have it reaped and taken off the registry.
base::Result<os::Child> start_registered(const os::SpawnOptions& options, bool tracked) {
  auto child = os::spawn(options);
  if (!child) return base::fail(std::move(child.error()));
  const auto pid = static_cast<std::uint32_t>(child->pid());
  EXCEL_CHILD_PROCESSES.add(pid);
  if (tracked) conversion::record_conversion_child(pid);
  // A cancel that came before the record found nothing to end.
  if (conversion::conversion_stop_requested()) os::kill_process_tree(pid);
  return child;
}

// The script's answer when the listener never accepted its connection.
bool listener_not_ready(const RegisteredRun& run) {
  return run.status && !run.status->success() &&
         run.stderr_bytes.find("LibreOffice listener did not become ready") != std::string::npos;
}

// The listener ends when the script terminates the desktop; one that stays
// is ended with everything it started.
void stop_listener(os::Child& listener) {
  const auto pid = static_cast<std::uint32_t>(listener.pid());
  if (!listener.await_exit(kListenerGrace)) {
    os::kill_process_tree(pid);
    base::ignore_result(listener.await_exit(kListenerKillWait), "the group kill below ends it either way");
  }
  // Taken off the registry before reaping: once reaped, the system may give the same id to an
  // unrelated process, which a cancel would then end.
  EXCEL_CHILD_PROCESSES.remove(pid);
  base::ignore_result(os::reap_with_process_group(listener), "only its end matters");
}

// Copies the workbook into the work folder under a plain name, readable by its owner alone, so the
// office program opens the copy and not the user's file. A source folder that cannot be opened
// gives the bare read code; a failed copy adds what the work folder's disk reports.
base::Status copy_input(os::Env& env, const fs::path& source, os::Folder& into, const fs::path& into_path,
                        std::string_view name) {
  auto folder = env.open_folder(source.parent_path(), {.create = false, .follow = os::Follow::Yes});
  if (!folder) return fail("excel-render:read-failed");
  if (auto copied = os::copy_no_replace(**folder, source.filename().native(), into, name, 0600); !copied) {
    // A copy the work folder's disk refused says why.
    return base::fail("excel-render:read-failed" + os::output_fault_detail(copied.error().code, into_path, 0));
  }
  return {};
}

base::Result<ExcelWorkFolder> sub_folder(const ExcelWorkFolder& parent, std::string_view name) {
  auto opened = parent.folder->open_folder(name, true);
  if (!opened) return fail(kOutputPath);
  return ExcelWorkFolder{std::shared_ptr<os::Folder>(std::move(*opened)), parent.path / std::string(name)};
}

// The answer for a run that did not end with exit code 0, if it did not.
std::optional<std::string> run_failure(const RegisteredRun& run) {
  if (conversion::conversion_stop_requested()) return std::string(kCancelled);
  if (run.timed_out) return std::string(kTimeout);
  if (!run.status) return std::string(kRenderFailed);
  if (!run.status->success()) {
    return std::string(kRenderFailed) + ":" + last_output_line(run.stdout_bytes, run.stderr_bytes);
  }
  return std::nullopt;
}

}  // namespace

std::string last_output_line(std::string_view stdout_bytes, std::string_view stderr_bytes) {
  // Standard error comes first, so its last line wins even when standard output has text. For
  // "Traceback\nValueError: x\n  \n" the blank last line is passed over and "ValueError: x" is
  // returned.
  for (std::string_view bytes : {stderr_bytes, stdout_bytes}) {
    const std::string text = base::utf8_lossy(bytes);
    const auto lines = base::split_nonempty(text, '\n');
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      const std::string_view trimmed = base::trim_unicode(*line);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::string(kCalcExportFailed);
}

base::Result<std::string> excel_pipe_name() {
  auto hex = os::random_hex(16);
  if (!hex) return base::fail(hex.error().text());
  return std::string(kExcelPipePrefix) + *hex;
}

std::string excel_options_json(const payload::ExcelToPdfOptions& options) { return payload::to_json(options); }

// The stem is fixed, so whatever characters the user's file name has stay out of the command
// lines, and the converted file's name is known in advance. "Budget 2024.XLSX" becomes
// "input.xlsx".
std::string excel_input_copy_name(const fs::path& input) {
  const auto extension = path_extension(input.native());
  if (!extension || extension->empty() || !base::is_valid_utf8(*extension)) return "input.xlsx";
  return "input." + base::ascii_lower(*extension);
}

// Prepares everything in the work folder first, then starts the listener, then the script. From
// the listener's start on, every way out passes through stop_listener. The job's references must
// stay valid for the whole call.
base::Result<ExcelUnoMetadata> run_excel_uno_render(os::Env& env, const ExcelRenderJob& job) {
  if (!job.status.command) return fail(kRuntimeMissing);
  const fs::path soffice = *job.status.command;
  const auto python = find_libreoffice_python(env, soffice);
  if (!python) return fail(kPythonMissing);

  auto profile = sub_folder(job.work, "profile");
  if (!profile) return base::fail(std::move(profile.error()));
  const std::string input_name = excel_input_copy_name(job.input.path);
  if (auto copied = copy_input(env, job.input.path, *job.work.folder, job.work.path, input_name); !copied) {
    return base::fail(std::move(copied.error()));
  }
  // A profile with the registration a first start makes starts once, not twice.
  const bool restored = restore_office_extensions(env, soffice, profile->path);
  write_office_profile_settings(env, profile->path);
  if (auto written = write_embedded_script(env, job.work.path, kExcelScriptName); !written) {
    const int error = os::os_error_code_of(written.error());
    return base::fail("excel-render:write-failed" + os::output_fault_detail(error, job.work.path, 0));
  }
  const fs::path metadata = job.work.path / std::string(kExcelMetadataFile);

  auto pipe = excel_pipe_name();
  if (!pipe) return fail(kRenderFailed);
  // Not tracked: the listener outlives the single script runs, and the tracked slot belongs to the
  // script. The registry still lets a cancel end it.
  auto listener = start_registered(
      office_spawn_options(env, soffice, profile->path,
                           {"--accept=pipe,name=" + *pipe + ";urp;StarOffice.ComponentContext"}),
      false);
  if (!listener) return fail(kRuntimeMissing);

  os::SpawnOptions script;
  script.program = *python;
  // The script gets its values by position: pipe name, input copy, PDF, options, metadata file.
  // The order must match what the embedded script reads.
  script.args = {(job.work.path / std::string(kExcelScriptName)).string(), *pipe,
                 (job.work.path / input_name).string(), job.pdf_path.string(), excel_options_json(job.options),
                 metadata.string()};
  // A bare program name has no parent folder, and an empty working directory would not be usable,
  // so "." stands in.
  script.working_dir = python->has_parent_path() ? python->parent_path() : fs::path(".");
  os::apply_to_child(env, script);
  script.stdin_mode = os::Stdio::Null;
  script.stdout_mode = os::Stdio::Pipe;
  script.stderr_mode = os::Stdio::Pipe;
  RegisteredRun run;
  for (int attempt = 1;; ++attempt) {
    auto child = start_registered(script, true);
    if (!child) {
      // No script will come to end the desktop, so the listener is killed right away;
      // stop_listener then need not sit out its grace period before reaping.
      os::kill_process_tree(static_cast<std::uint32_t>(listener->pid()));
      stop_listener(*listener);
      return fail(kPythonMissing);
    }
    run = finish_registered(*child, office_run_limit());
    // A cold office start on a busy machine can outlast the script's own
    // connection attempts: while the listener is still starting, the script
    // tries again.
    if (attempt >= kListenerStartAttempts || conversion::conversion_stop_requested() ||
        !listener_not_ready(run) || listener->await_exit(std::chrono::milliseconds(0))) {
      break;
    }
  }
  // Stopped before the result is judged, so the error returns below leave no office process
  // behind.
  stop_listener(*listener);

  if (auto failed = run_failure(run)) return base::fail(std::move(*failed));
  // Exit code 0 alone is not enough: without readable, well-formed counts the run still fails as a
  // render.
  auto bytes = env.read_file(metadata, kMaxMetadataBytes, os::Follow::No);
  if (!bytes) return fail(kRenderFailed);
  auto counts = read_excel_uno_metadata(*bytes);
  if (!counts) return fail(kRenderFailed);
  // Stored only after a complete run, and only when nothing was restored, so a failed start does
  // not end up in the cache.
  if (!restored) remember_office_extensions(env, soffice, profile->path);
  return *counts;
}

// Runs the office program twice: a headless conversion to ODS, then the direct route on the
// outcome. Each run has its own profile folder, so leftovers or locks of one cannot disturb the
// other, nor those of a direct attempt made earlier in the same work folder.
base::Result<ExcelUnoMetadata> render_workbook_normalized(os::Env& env, const ExcelRenderJob& job) {
  if (!job.status.command) return fail(kRuntimeMissing);
  const fs::path soffice = *job.status.command;
  auto import = sub_folder(job.work, "compatibility-import");
  if (!import) return base::fail(std::move(import.error()));
  auto output = sub_folder(*import, "output");
  if (!output) return base::fail(std::move(output.error()));
  auto profile = sub_folder(*import, "profile");
  if (!profile) return base::fail(std::move(profile.error()));
  // The answer is not needed here, because this route does not store a profile itself; the direct
  // route it ends in does.
  restore_office_extensions(env, soffice, profile->path);
  write_office_profile_settings(env, profile->path);
  const std::string input_name = excel_input_copy_name(job.input.path);
  if (auto copied = copy_input(env, job.input.path, *import->folder, import->path, input_name); !copied) {
    return base::fail(std::move(copied.error()));
  }

  // This run names its profile before the start flags.
  std::vector<std::string> args;
  args.push_back("-env:UserInstallation=" + dependencies::path_to_file_url(profile->path));
  for (const auto flag : kOfficeStartFlags) args.emplace_back(flag);
  args.insert(args.end(), {"--convert-to", "ods", "--outdir", output->path.string(),
                           (import->path / input_name).string()});
  os::SpawnOptions convert = office_program_options(env, soffice, std::move(args));
  convert.stdout_mode = os::Stdio::Pipe;
  convert.stderr_mode = os::Stdio::Pipe;
  auto child = start_registered(convert, true);
  if (!child) return fail(kRuntimeMissing);
  const RegisteredRun run = finish_registered(*child, office_run_limit());
  if (auto failed = run_failure(run)) return base::fail(std::move(*failed));

  // LibreOffice names the converted file after the input's stem, so "input.xlsx" gives
  // "input.ods". The file is checked because the program can exit with 0 without having written
  // one.
  auto info = output->folder->file_info("input.ods", os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Regular || info->size < kMinOdsBytes) return fail(kRenderFailed);
  // Only the path changes; name and size stay those of the user's workbook.
  const ExcelToPdfInput converted{output->path / "input.ods", job.input.name, job.input.size};
  auto render = sub_folder(job.work, "normalized-render");
  if (!render) return base::fail(std::move(render.error()));
  // The PDF path is passed on unchanged, so the caller finds the result in the same place
  // whichever route ran.
  return run_excel_uno_render(env, {job.status, converted, job.pdf_path, job.options, *render});
}

}  // namespace native_runtime::office::excel

/*
 * Runs qpdf for PDF compression so that a conversion stop can end it, and names the outcome with
 * compression's own codes. The stop flag and the record of the running child belong to the
 * conversion guard; qpdf_compress_pass consults the flag before, at and after the start.
 * read_compress_page_count then judges a finished run, and ensure_compress_not_cancelled gives the
 * same stop test outside a run.
 */
#include "native_runtime/core/pdf_engine/qpdf_step.h"

#include <atomic>

#include "base/seams.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::core::pdf_engine {

namespace {

namespace fs = std::filesystem;
namespace conversion = core::conversion;

base::Seam<std::chrono::milliseconds> step_limit{"pdf.qpdf-step-limit", kQpdfTimeLimit};

}  // namespace

base::Result<QpdfOutput> qpdf_compress_pass(os::Env& env, const fs::path& qpdf_path,
                                            const std::vector<std::string>& arguments,
                                            std::optional<std::span<const std::uint8_t>> stdin_bytes,
                                            bool capture_stdout, std::optional<std::chrono::milliseconds> outer_limit) {
  if (conversion::conversion_stop_requested()) return base::fail(std::string(kCompressCancelled));
  os::SpawnOptions options;
  options.program = qpdf_path;
  options.args = arguments;
  os::apply_to_child(env, options);
  std::chrono::milliseconds limit = step_limit.get();
  // The outer limit can only shorten the step: with a step limit of 120000 ms, 30000 gives 30000
  // and 200000 leaves 120000.
  if (outer_limit && *outer_limit < limit) limit = *outer_limit;
  // Zero means that no child was recorded. The hook writes here by reference, so the variable has
  // to outlive the run.
  std::uint32_t recorded = 0;
  os::RunHooks hooks;
  hooks.discard_stdout = !capture_stdout;
  hooks.started = [&recorded](const os::Child& child) {
    if (child.pid() <= 0) return;
    recorded = static_cast<std::uint32_t>(child.pid());
    // Recording comes before the second stop test: in the other order, a stop arriving between the
    // two would find no child and go unnoticed.
    conversion::record_conversion_child(recorded);
    // A stop asked between the check above and the recording was not seen
    // by the cancelling command: end the run here.
    if (conversion::conversion_stop_requested()) os::kill_process_tree(recorded);
  };
  std::string_view input;
  if (stdin_bytes) input = {reinterpret_cast<const char*>(stdin_bytes->data()), stdin_bytes->size()};
  auto ran = os::run_with_deadline(std::move(options), limit, input, hooks);
  // Done whether or not the run gave a result, so that a later stop does not aim at a process id
  // that has ended and may be reused.
  if (recorded != 0) conversion::forget_conversion_child(recorded);
  if (ran) {
    QpdfOutput output;
    output.stdout_bytes = os::SecretBytes(std::string_view(ran->stdout_bytes));
    output.stderr_bytes = os::SecretBytes(std::string_view(ran->stderr_bytes));
    os::cleanse(ran->stdout_bytes);
    os::cleanse(ran->stderr_bytes);
    // The stop is tested first because a killed run also lacks a normal exit and would otherwise
    // be reported as a failure or a timeout.
    if (conversion::conversion_stop_requested()) return base::fail(std::string(kCompressCancelled));
    if (ran->timed_out) return base::fail(std::string(kCompressTimeout));
    if (!ran->input_complete || !ran->status || !ran->status->code) return base::fail(std::string(kCompressFailed));
    output.exit_code = static_cast<std::uint32_t>(*ran->status->code);
    return output;
  }
  if (conversion::conversion_stop_requested()) return base::fail(std::string(kCompressCancelled));
  return base::fail(std::string(kCompressFailed));
}

base::Result<QpdfOutput> block_on_pdf_compress(os::Env& env, const fs::path& qpdf_path,
                                               const std::vector<std::string>& arguments) {
  return qpdf_compress_pass(env, qpdf_path, arguments, std::nullopt, true);
}

std::string classify_compress_failure(std::span<const std::uint8_t> stderr_bytes) {
  std::string text = qpdf_lowered_text(stderr_bytes);
  std::string code = "pdf-compress:compression-failed";
  // Broader than the table of the other tools: the word "encrypted" alone is enough here, and it
  // wins over the damaged-file phrases.
  if (qpdf_text_mentions(text, {"invalid password", "encrypted"})) {
    code = "pdf-compress:password-protected";
  } else if (qpdf_text_mentions(text, {"not a pdf", "damaged pdf", "can't find pdf header"})) {
    code = "pdf-compress:invalid-pdf";
  }
  os::cleanse(text);
  return code;
}

base::Result<std::uint32_t> read_compress_page_count(const QpdfOutput& output) {
  // Each non-zero exit is a failure, which includes qpdf's exit 3 for warnings unless the
  // arguments turn that into 0.
  if (output.exit_code != 0) return base::fail(classify_compress_failure(output.stderr_bytes.span()));
  const auto pages = parse_qpdf_page_count(output.stdout_bytes.span());
  // Output that is no number and a count of 0 both mean an invalid PDF, so a returned count is at
  // least 1.
  if (!pages || *pages == 0) return base::fail("pdf-compress:invalid-pdf");
  return *pages;
}

base::Status ensure_compress_not_cancelled() {
  if (conversion::conversion_stop_requested()) return base::fail(std::string(kCompressCancelled));
  return {};
}

}  // namespace native_runtime::core::pdf_engine

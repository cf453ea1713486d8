/*
 * Finds the qpdf executable, runs it under a deadline and turns its output into an error code or a
 * page count. A caller passes the path from locate_qpdf to run_qpdf, directly or through
 * run_qpdf_with_password, then looks at the exit code itself: classify_qpdf_failure reads standard
 * error, parse_qpdf_page_count standard output. The time limit and the second search folder sit in
 * seams that are read again on each use.
 */
#include "native_runtime/core/pdf_engine/qpdf_engine.h"

#include <atomic>
#include <mutex>

#include "base/seams.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "os/process.h"
#include "os/system_env.h"

#ifndef PLOVARIX_QPDF_DEV_DIR
#define PLOVARIX_QPDF_DEV_DIR ""
#endif

namespace native_runtime::core::pdf_engine {

namespace {

namespace fs = std::filesystem;

base::Seam<std::chrono::milliseconds> time_limit{"pdf.qpdf-time-limit", kQpdfTimeLimit};

// An empty setting becomes none, so that locate_qpdf skips the second place; an empty path joined
// with "qpdf" would name a file in the current folder.
std::optional<fs::path> configured_development_dir() {
  const std::string_view configured = PLOVARIX_QPDF_DEV_DIR;
  if (configured.empty()) return std::nullopt;
  return fs::path(std::string(configured));
}

// None: no second place.
base::Seam<std::optional<fs::path>> development_dir{"pdf.qpdf-development-folder", configured_development_dir()};

bool exists_following_links(os::Env& env, const fs::path& path) {
  return env.file_info(path, os::Follow::Yes).has_value();
}

}  // namespace

std::chrono::milliseconds qpdf_time_limit() { return time_limit.get(); }

// The bundled copy wins over the development one. An unknown executable folder is no error and
// just moves the search on.
base::Result<fs::path> locate_qpdf(os::Env& env) {
  if (auto folder = env.executable_dir()) {
    fs::path candidate = *folder / "resources" / "qpdf" / "qpdf";
    if (exists_following_links(env, candidate)) return candidate;
  }
  if (auto development = development_dir.get()) {
    fs::path candidate = *development / "qpdf";
    if (exists_following_links(env, candidate)) return candidate;
  }
  return base::fail(std::string(kQpdfUnavailable));
}

base::Result<QpdfOutput> run_qpdf(os::Env& env, const fs::path& qpdf_path, const std::vector<std::string>& arguments,
                                  std::optional<std::span<const std::uint8_t>> stdin_bytes, bool capture_stdout,
                                  std::string_view failure_code) {
  os::SpawnOptions options;
  options.program = qpdf_path;
  options.args = arguments;
  os::apply_to_child(env, options);
  // Stays empty without stdin_bytes, so absent and zero-length input reach the run as the same
  // empty view.
  std::string_view input;
  if (stdin_bytes) input = {reinterpret_cast<const char*>(stdin_bytes->data()), stdin_bytes->size()};
  auto ran = os::run_with_deadline(std::move(options), qpdf_time_limit(), input,
                                   os::RunHooks{.started = {}, .discard_stdout = !capture_stdout});
  if (!ran) return base::fail(std::string(failure_code));
  // Whatever qpdf said is moved into zeroing buffers before anything else.
  QpdfOutput output;
  // The copying and wiping come before the checks below, so that the output of a timed-out or
  // half-fed run is zeroed too.
  output.stdout_bytes = os::SecretBytes(std::string_view(ran->stdout_bytes));
  output.stderr_bytes = os::SecretBytes(std::string_view(ran->stderr_bytes));
  os::cleanse(ran->stdout_bytes);
  os::cleanse(ran->stderr_bytes);
  // The last test asks whether an exit code exists, not whether it is zero: a process ended by a
  // signal has none, while codes 0 and 2 both pass.
  if (ran->timed_out || !ran->input_complete || !ran->status || !ran->status->code) {
    return base::fail(std::string(failure_code));
  }
  output.exit_code = static_cast<std::uint32_t>(*ran->status->code);
  return output;
}

base::Result<QpdfOutput> run_qpdf_with_password(os::Env& env, const fs::path& qpdf_path,
                                                const std::vector<std::string>& arguments,
                                                std::optional<std::string_view> password) {
  constexpr std::string_view kFailure = "pdf-decrypt:decryption-failed";
  if (!password) return run_qpdf(env, qpdf_path, arguments, std::nullopt, true, kFailure);
  // One byte more than the password: "abc" takes 4 bytes with the line feed at index 3. An empty
  // password still sends a lone line feed, unlike an absent one.
  os::SecretBytes line(password->size() + 1);
  std::copy(password->begin(), password->end(), reinterpret_cast<char*>(line.data()));
  line.data()[password->size()] = '\n';
  auto ran = run_qpdf(env, qpdf_path, arguments, line.span(), true, kFailure);
  // run_qpdf only gets a view of this buffer, so it can be cleared no earlier than here.
  line.clear();
  return ran;
}

std::string qpdf_lowered_text(std::span<const std::uint8_t> bytes) {
  std::string text = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (char& c : text) {
    // The bytes of multi-byte UTF-8 characters are all above 'Z' and stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The phrases must be lower case themselves, since they are compared as given; an empty list gives
// false.
bool qpdf_text_mentions(std::string_view lowered, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    if (lowered.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// The password phrases are tried first, so text that also says "damaged pdf" still gets the
// password code. "encrypted file" counts for Encrypt alone; for Decrypt such text goes on to the
// later tests.
std::string classify_qpdf_failure(std::span<const std::uint8_t> stderr_bytes, QpdfTool tool) {
  std::string text = qpdf_lowered_text(stderr_bytes);
  const bool decrypt = tool == QpdfTool::Decrypt;
  std::string code;
  if (qpdf_text_mentions(text, {"invalid password", "password supplied is incorrect"}) ||
      (!decrypt && qpdf_text_mentions(text, {"encrypted file"}))) {
    code = decrypt ? "pdf-decrypt:invalid-password" : "pdf-encrypt:password-protected";
  } else if (qpdf_text_mentions(text, {"not a pdf", "damaged pdf", "can't find pdf header"})) {
    code = decrypt ? "pdf-decrypt:invalid-pdf" : "pdf-encrypt:invalid-pdf";
  } else {
    code = decrypt ? "pdf-decrypt:decryption-failed" : "pdf-encrypt:encryption-failed";
  }
  os::cleanse(text);
  return code;
}

std::optional<std::uint32_t> parse_qpdf_page_count(std::span<const std::uint8_t> stdout_bytes) {
  const std::string text =
      base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(stdout_bytes.data()), stdout_bytes.size()));
  // "12\n" gives 12 and 4294967296 gives none. Zero is let through, so a caller that needs at
  // least one page has to check for it.
  const auto value = base::parse_u64(base::trim_unicode(text));
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace native_runtime::core::pdf_engine

#pragma once
// The one place that finds qpdf, runs it and names its failures. The PDF
// tools never parse PDF themselves: every check, page count, decryption and
// encryption is a qpdf run, started from an argument array with secrets on
// its standard input only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/env.h"
#include "os/protect.h"

namespace native_runtime::core::pdf_engine {

inline constexpr std::string_view kQpdfUnavailable = "pdf-decrypt:qpdf-unavailable";
inline constexpr std::chrono::milliseconds kQpdfTimeLimit{120'000};

// One completed run. The buffers are zeroed when released: qpdf's messages
// may quote what it was given.
struct QpdfOutput {
  std::uint32_t exit_code = 0;
  os::SecretBytes stdout_bytes;  // empty unless captured
  os::SecretBytes stderr_bytes;
};

// The executable's folder + "resources/qpdf/qpdf", then the folder of the
// qpdf found when the program was configured; links followed, existence
// only. Looked up afresh on every call.
base::Result<std::filesystem::path> locate_qpdf(os::Env& env);

// One run: standard input the given bytes then end of input (the null device
// without them), standard output piped or the null device, standard error
// piped, both drained while waiting. Any failure to start, feed, wait for or
// finish the run within the time limit is `failure_code`; the process and
// anything it started are ended first. A non-zero exit is not a failure here.
base::Result<QpdfOutput> run_qpdf(os::Env& env, const std::filesystem::path& qpdf_path,
                                  const std::vector<std::string>& arguments,
                                  std::optional<std::span<const std::uint8_t>> stdin_bytes, bool capture_stdout,
                                  std::string_view failure_code);

// run_qpdf with the password and one line feed on standard input (nothing
// without a password), standard output captured and the failure code
// "pdf-decrypt:decryption-failed". The copy of the password is zeroed.
base::Result<QpdfOutput> run_qpdf_with_password(os::Env& env, const std::filesystem::path& qpdf_path,
                                                const std::vector<std::string>& arguments,
                                                std::optional<std::string_view> password);

enum class QpdfTool { Decrypt, Encrypt };

// The error code that qpdf's standard error stands for, by the tool's table.
std::string classify_qpdf_failure(std::span<const std::uint8_t> stderr_bytes, QpdfTool tool);

// The page count qpdf prints: trimmed, one leading "+" allowed, unsigned
// 32-bit; none when it does not read as such.
std::optional<std::uint32_t> parse_qpdf_page_count(std::span<const std::uint8_t> stdout_bytes);

// The ASCII-lowered, lossily decoded text of qpdf's standard error, and
// whether it holds any of `phrases`.
bool qpdf_text_mentions(std::string_view lowered, std::initializer_list<std::string_view> phrases);
std::string qpdf_lowered_text(std::span<const std::uint8_t> bytes);

// The time limit of every run.
std::chrono::milliseconds qpdf_time_limit();

}  // namespace native_runtime::core::pdf_engine

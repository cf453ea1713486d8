#pragma once
// The runners the system tools call, over a script host (script_host.h).
// They keep the results and error texts of the scripts they stand for, so
// the pages see the same answers whatever answered the script:
//
//   run_powershell           the trimmed standard output, or the cleaned error
//   measure_powershell_bytes a byte count printed by the script; 0 on any failure
//   run_hardware_powershell  one JSON value from the script's output file,
//                            with the sources that answered its queries added
//
// All are plain blocking calls without state or time limit; they run the
// host on the calling thread (a command's blocking-pool worker).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "native_runtime/system/scripts/script_host.h"

namespace native_runtime::system::scripts {

inline constexpr std::string_view kCannotRunPowerShell = "Cannot run PowerShell: ";
inline constexpr std::string_view kPowerShellFailed = "PowerShell command failed";
inline constexpr std::size_t kErrorTextChars = 240;
inline constexpr std::size_t kHardwareErrorFileChars = 700;
inline constexpr std::size_t kHardwareStderrChars = 480;

// Hardware results keep their members in the order the script printed them.
using HardwareJson = nlohmann::ordered_json;

// A request for the embedded script `id` (its text filled in) with these
// parameters.
ScriptRequest script_request(std::string_view id,
                             std::vector<std::pair<std::string, std::string>> environment = {});

// Exit 0: the standard output, decoded (invalid UTF-8 replaced) and trimmed
// of Unicode white space. Otherwise the standard error cleaned to at most
// 240 characters (clean_error_text), or kPowerShellFailed when nothing is
// left; a script that cannot start fails with kCannotRunPowerShell + why.
base::Result<std::string> run_powershell(ScriptHost& host, const ScriptRequest& request);

// run_powershell's output as an unsigned 64-bit count: an optional "+" and
// digits only, without overflow. Anything else, and any failure, is 0.
std::uint64_t measure_powershell_bytes(ScriptHost& host, const ScriptRequest& request);

// Wraps the hardware script: its text gets replace_cim_instance_calls, the
// host runs it, and
//   exit 0 with an output file: leading U+FEFF marks dropped, trimmed; empty
//     gives "<label> returned no data"; one JSON value is parsed (trailing
//     text is invalid) or powershell_invalid_json_error; when sources were
//     recorded and the value is an object, "providers" is set to them,
//     sorted by key;
//   otherwise "<label> failed: " + hardware_failure_detail;
//   a script that cannot start: "Cannot start <label>: " + why.
base::Result<HardwareJson> run_hardware_powershell(ScriptHost& host, ScriptRequest request, std::string_view label);

// Every "Get-CimInstance" (case-sensitive) becomes "Get-PlovArixInstance".
std::string replace_cim_instance_calls(std::string_view script);
// label + " returned invalid data: " + the parser's message.
std::string powershell_invalid_json_error(std::string_view label, std::string_view parser_error);
// "exit=<code>; error=<first 700 characters of the error file, CR and LF as
// spaces>" when that file has text; else "exit=<code>; stderr=<first 480 of
// the trimmed standard error>" when that has text; else "exit=<code>".
std::string hardware_failure_detail(const ScriptOutcome& outcome);

// Decoded, trimmed, every CR and LF a space, at most `max_chars` Unicode
// scalar values.
std::string clean_error_text(std::string_view bytes, std::size_t max_chars);
// The first `count` scalar values of valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count);
// Decoded (invalid UTF-8 replaced), leading U+FEFF marks dropped, trimmed.
std::string file_text(std::string_view bytes);

}  // namespace native_runtime::system::scripts

/*
 * Turns what a script host reports into the values and error sentences that the tools show. A
 * request is built from an id, the host runs it, and two kinds of failure are kept apart: the host
 * could not run it at all, or it ran and ended badly. Plain runs read standard output, while
 * hardware runs read the output file and parse it as JSON. The text helpers decode before they
 * trim or cut, so the limits count characters and not bytes.
 */
#include "native_runtime/system/scripts/runners.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/system/scripts/embedded_scripts.h"
#include "payload/read.h"

namespace native_runtime::system::scripts {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The result is copied into a string because the trimmed view points into the decoded temporary,
// which ends with this statement.
std::string trimmed(std::string_view bytes) { return std::string(base::trim_unicode(base::utf8_lossy(bytes))); }

void line_breaks_to_spaces(std::string& text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

// The provider records as an object, in key order.
HardwareJson providers_object(const std::map<std::string, std::string>& providers) {
  HardwareJson object = HardwareJson::object();
  for (const auto& [key, value] : providers) object[key] = value;
  return object;
}

}  // namespace

ScriptRequest script_request(std::string_view id, std::vector<std::pair<std::string, std::string>> environment) {
  ScriptRequest request;
  request.id = std::string(id);
  request.environment = std::move(environment);
  // An unknown id is no error here: the request goes out with an empty script text.
  if (const auto* script = find_embedded_script(id)) request.script = std::string(script->text);
  return request;
}

std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Each step moves `at` past one whole character, so a cut never lands inside a multi-byte
  // sequence: one scalar of "éa" gives 2 bytes. Shorter text is returned whole.
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) base::next_code_point(text, at);
  return std::string(text.substr(0, at));
}

std::string clean_error_text(std::string_view bytes, std::size_t max_chars) {
  // Trimming comes first, so line breaks at the ends vanish and only inner ones become spaces; a
  // CR LF pair gives two.
  std::string text = trimmed(bytes);
  line_breaks_to_spaces(text);
  return first_scalars(text, max_chars);
}

std::string file_text(std::string_view bytes) {
  std::string text = base::utf8_lossy(bytes);
  std::string_view rest = text;
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  return std::string(base::trim_unicode(rest));
}

base::Result<std::string> run_powershell(ScriptHost& host, const ScriptRequest& request) {
  auto outcome = host.run(request);
  if (!outcome) return base::fail(std::string(kCannotRunPowerShell) + outcome.error());
  if (outcome->exit_code == 0) return trimmed(outcome->stdout_bytes);
  std::string error = clean_error_text(outcome->stderr_bytes, kErrorTextChars);
  if (error.empty()) return base::fail(std::string(kPowerShellFailed));
  return base::fail(std::move(error));
}

// A failed run and a true count of 0 look the same to the caller; use run_powershell where the
// difference matters.
std::uint64_t measure_powershell_bytes(ScriptHost& host, const ScriptRequest& request) {
  auto text = run_powershell(host, request);
  if (!text) return 0;
  return base::parse_u64(*text).value_or(0);
}

std::string replace_cim_instance_calls(std::string_view script) {
  return fill_placeholder(script, "Get-CimInstance", "Get-PlovArixInstance");
}

std::string powershell_invalid_json_error(std::string_view label, std::string_view parser_error) {
  return std::string(label) + " returned invalid data: " + std::string(parser_error);
}

std::string hardware_failure_detail(const ScriptOutcome& outcome) {
  const std::string code = "exit=" + std::to_string(outcome.exit_code);
  // A missing error file is treated like an empty one, and both fall through to the standard
  // error.
  std::string error = file_text(outcome.error_file.value_or(""));
  line_breaks_to_spaces(error);
  if (!error.empty()) return code + "; error=" + first_scalars(error, kHardwareErrorFileChars);
  const std::string stderr_text = trimmed(outcome.stderr_bytes);
  if (!stderr_text.empty()) return code + "; stderr=" + first_scalars(stderr_text, kHardwareStderrChars);
  return code;
}

base::Result<HardwareJson> run_hardware_powershell(ScriptHost& host, ScriptRequest request, std::string_view label) {
  // A text the caller already set is kept; only an empty one is looked up by id. This must come
  // before the replacement below, which works on the final text.
  if (request.script.empty()) {
    if (const auto* script = find_embedded_script(request.id)) request.script = std::string(script->text);
  }
  request.script = replace_cim_instance_calls(request.script);
  auto outcome = host.run(request);
  if (!outcome) return base::fail("Cannot start " + std::string(label) + ": " + outcome.error());
  // Exit 0 without an output file is a failure too, and with no error text it reads "<label>
  // failed: exit=0".
  if (outcome->exit_code != 0 || !outcome->output_file) {
    return base::fail(std::string(label) + " failed: " + hardware_failure_detail(*outcome));
  }
  const std::string text = file_text(*outcome->output_file);
  if (text.empty()) return base::fail(std::string(label) + " returned no data");
  // Our reader decides what is valid and words the failure; the ordered
  // form keeps the members where the script put them.
  auto checked = payload::parse_json(text);
  if (!checked) return base::fail(powershell_invalid_json_error(label, checked.error()));
  // This parse reports failure through a discarded value and not an exception. If it refuses text
  // that our reader accepted, the reader's own dump is parsed instead, so the reader's verdict
  // stands.
  HardwareJson value = HardwareJson::parse(text, nullptr, false);
  if (value.is_discarded()) value = HardwareJson::parse(checked->dump());
  // A "providers" member printed by the script itself is overwritten. Arrays and plain values have
  // no place for one and are returned without their sources.
  if (!outcome->providers.empty() && value.is_object()) value["providers"] = providers_object(outcome->providers);
  return value;
}

}  // namespace native_runtime::system::scripts

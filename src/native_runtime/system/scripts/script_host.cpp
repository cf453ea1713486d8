/*
 * Finds the callable registered for a request's id and runs it synchronously with the environment
 * and the request. A missing registry and an unregistered id give the same error. Whatever a found
 * collector returns counts as a successful result here, a nonzero exit code included.
 */
#include "native_runtime/system/scripts/script_host.h"

namespace native_runtime::system::scripts {

std::optional<std::string> ScriptRequest::parameter(std::string_view name) const {
  // Entries are scanned in order, so the first of two with the same name wins.
  for (const auto& [key, value] : environment)
    if (key == name) return value;
  return std::nullopt;
}

ScriptOutcome ScriptOutcome::printed(std::string text) {
  ScriptOutcome outcome;
  outcome.stdout_bytes = std::move(text);
  return outcome;
}

ScriptOutcome ScriptOutcome::output(std::string text) {
  ScriptOutcome outcome;
  outcome.output_file = std::move(text);
  return outcome;
}

ScriptOutcome ScriptOutcome::failed(std::string error) {
  ScriptOutcome outcome;
  outcome.exit_code = 1;
  // Copied, not moved, because the next line still needs the string for the error file.
  outcome.stderr_bytes = error;
  outcome.error_file = std::move(error);
  return outcome;
}

void CollectorRegistry::add(std::string id, Collector collector) { collectors_[std::move(id)] = std::move(collector); }

const Collector* CollectorRegistry::find(std::string_view id) const {
  auto found = collectors_.find(std::string(id));
  return found == collectors_.end() ? nullptr : &found->second;
}

NativeScriptHost::NativeScriptHost(os::Env& env, std::shared_ptr<const CollectorRegistry> collectors)
    : env_(env), collectors_(std::move(collectors)) {}

base::Result<ScriptOutcome> NativeScriptHost::run(const ScriptRequest& request) {
  const Collector* collector = collectors_ ? collectors_->find(request.id) : nullptr;
  if (collector == nullptr) return base::fail(std::string(kNoCollector));
  return (*collector)(CollectorContext{env_, request});
}

}  // namespace native_runtime::system::scripts

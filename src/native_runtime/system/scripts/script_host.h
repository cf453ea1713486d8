#pragma once
// Where the system tools' scripts run. A caller names a script by its id
// (embedded_scripts.h) with the values the script reads from its
// environment, and the host answers what the script's process would have
// given: its exit code, standard output and error, the text of its output
// and error files, and which source answered each query it made.
//
// On Linux every script is a native collector registered for its id and run
// in process, on the caller's thread. The registry is open: each tool
// registers the collectors of its scripts when the program is assembled.
//
//   CollectorRegistry registry;
//   registry.add(std::string(kCpuMemoryScript), [](const CollectorContext& c) {
//     ... read /proc through c.env ...
//     return ScriptOutcome::output(json_text);        // or ScriptOutcome::failed("why")
//   });
//   NativeScriptHost host(env, std::make_shared<CollectorRegistry>(std::move(registry)));
//   auto value = run_hardware_powershell(host, {.id = std::string(kCpuMemoryScript)}, "CPU and memory inspection");
//
// A collector reports its own failure the way the scripts' catch did: exit 1
// with the error text (ScriptOutcome::failed). An exception leaving a
// collector is not caught here: the command's worker turns it into its
// failure text.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::system::scripts {

struct ScriptRequest {
  std::string id;
  // The script's parameters, as the variables its process would have got.
  std::vector<std::pair<std::string, std::string>> environment;
  // The text the process would have run (the runners fill it from the
  // embedded script); collectors do not read it.
  std::string script;

  // The value of one parameter; none when it was not given.
  std::optional<std::string> parameter(std::string_view name) const;
};

struct ScriptOutcome {
  int exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The hardware runner's result and error files: none when not written.
  std::optional<std::string> output_file;
  std::optional<std::string> error_file;
  // Which source answered each query: "namespace:class" -> "sysfs", ...
  std::map<std::string, std::string> providers;

  // Exit 0 with `text` on standard output.
  static ScriptOutcome printed(std::string text);
  // Exit 0 with `text` in the output file (what the hardware scripts write).
  static ScriptOutcome output(std::string text);
  // Exit 1 with `error` on standard error and in the error file.
  static ScriptOutcome failed(std::string error);
};

struct CollectorContext {
  os::Env& env;
  const ScriptRequest& request;
};

using Collector = std::function<ScriptOutcome(const CollectorContext&)>;

class CollectorRegistry {
 public:
  // Registers the collector of `id`, in place of one registered before.
  void add(std::string id, Collector collector);
  // The collector of `id`; none when nothing is registered for it.
  const Collector* find(std::string_view id) const;

 private:
  std::unordered_map<std::string, Collector> collectors_;
};

// What the runners ask of a host. Hosts may be called from several threads
// at once.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // The script's outcome, or the text saying why it could not be started
  // (as a process that failed to start would).
  virtual base::Result<ScriptOutcome> run(const ScriptRequest& request) = 0;
};

inline constexpr std::string_view kNoCollector = "no collector for this script";

// Runs the collector registered for the request's id; an id without one
// cannot start (kNoCollector).
class NativeScriptHost final : public ScriptHost {
 public:
  NativeScriptHost(os::Env& env, std::shared_ptr<const CollectorRegistry> collectors);
  base::Result<ScriptOutcome> run(const ScriptRequest& request) override;

 private:
  os::Env& env_;
  std::shared_ptr<const CollectorRegistry> collectors_;
};

}  // namespace native_runtime::system::scripts

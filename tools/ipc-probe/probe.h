#pragma once
// The headless driver of the real command layer: JSON lines in, one answer
// line per call out. Each input line is one call,
//   {"window":"main","command":"exists_path","args":{"path":"/x"}}
// or, for a raw body, {"window":...,"command":...,"body":"<base64>","headers":{"name":"value"}}.
// Each answer is {"ok":VALUE}, {"error":"TEXT"} or {"bytes":"<base64>"}; events
// emitted meanwhile come first as {"event":NAME,"target":LABEL-or-null,"payload":VALUE}.
// State lives as long as the probe, so later lines build on earlier ones.
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/tool_services.h"
#include "shell/headless/headless_app.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace ipc_probe {

struct ProbeOptions {
  // Runtime of the asynchronous commands; the global one when null.
  base::Runtime* runtime = nullptr;
  // The environment of the commands; the process's own when null.
  os::Env* env = nullptr;
  // How the tool services are made (the program's defaults unless given).
  std::function<void(app::services::ToolServicesOptions&)> configure_services;
  // The display's monitors, the first one primary; the headless shell's one when empty.
  std::vector<shell::Monitor> monitors;
};

class Probe {
 public:
  explicit Probe(std::ostream& out, ProbeOptions options = {});
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Carries out one input line and writes its lines; blank lines are skipped.
  void handle_line(std::string_view line);
  // The same, the line's buffer becoming the call's body.
  void handle_line(std::vector<std::uint8_t> line);
  // Handles every line until the input ends; returns the exit code.
  int run(std::istream& in);

  shell::HeadlessApp& app() { return *app_; }

 private:
  void write_line(const std::string& line);

  std::ostream& out_;
  std::mutex out_mutex_;
  std::shared_ptr<shell::HeadlessApp> app_;
};

std::string answer_line(const shell::InvokeResponse& response);
std::string event_line(const shell::RecordedEvent& event);

}  // namespace ipc_probe

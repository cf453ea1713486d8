#pragma once
// Commands of the PDF tools through the probe's command layer, over a
// temporary home (and, for fake qpdf programs, an executable folder of the
// test's own).
#include <memory>
#include <sstream>
#include <string>

#include "payload/json.h"
#include "probe.h"

namespace pdf_test {

class ProbeCalls {
 public:
  explicit ProbeCalls(os::Env& env) : probe_(std::make_unique<ipc_probe::Probe>(sink_, ipc_probe::ProbeOptions{nullptr, &env, nullptr, {}})) {}

  // {"ok":...} or {"error":"..."}, as the page would see it.
  std::string call(const std::string& command, const payload::Json& args) {
    return ipc_probe::answer_line(probe_->app().invoke("main", command, args));
  }
  shell::HeadlessApp& app() { return probe_->app(); }
  static std::string ok(const std::string& text) { return payload::Json{{"ok", text}}.dump(); }
  static std::string error(const std::string& text) { return payload::Json{{"error", text}}.dump(); }

 private:
  std::ostringstream sink_;
  std::unique_ptr<ipc_probe::Probe> probe_;
};

}  // namespace pdf_test

#pragma once
// One command through the command layer's library entry, over a temporary
// home's Env: the line the probe answers ({"ok":...} or {"error":...}).
#include <sstream>
#include <string>
#include <string_view>

#include "payload/json.h"
#include "probe.h"
#include "support/temp_home.h"

namespace office_commands {

inline std::string answer(test_support::TempHome& home, std::string_view command, const payload::Json& args) {
  std::ostringstream out;
  {
    ipc_probe::ProbeOptions options;
    options.env = &home.env();
    ipc_probe::Probe probe(out, std::move(options));
    probe.handle_line(payload::Json{{"window", "main"}, {"command", command}, {"args", args}}.dump());
  }
  std::string text = out.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace office_commands

// ipc-probe: drives the command layer from JSON lines on standard input.
// Folders come from HOME and the XDG variables, so it runs in any home.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "native_runtime/file_search/worker/filesystem_worker.h"
#include "probe.h"

namespace {

constexpr char kFormats[] = R"(Input: one call per line on standard input (blank lines are skipped):
  {"window":"main","command":"exists_path","args":{"path":"/tmp"}}
  {"window":"main","command":"write_unique_file_binary","body":"<base64>","headers":{"name":"value"}}
  "window" is the calling window's label (default "main"); a line has either
  "args" (a JSON object, default {}) or "body" (a raw body as Base64 text).

Output: one answer line per call, after a line for each event emitted meanwhile:
  {"ok":VALUE}                                    the command's result
  {"error":"TEXT"}                                its error text (also for a line that is not a call)
  {"bytes":"<base64>"}                            a raw result
  {"event":NAME,"target":LABEL-or-null,"payload":VALUE}

State lasts as long as the probe, so later lines build on earlier ones. The
exit code is 0 once standard input ends.)";

}  // namespace

int main(int argc, char** argv) {
  // The file-search commands start the running executable as their
  // file-system worker child: here that is the probe, which serves the role
  // as the program does, before anything else starts.
  const std::vector<std::string> arguments(argv, argv + argc);
  if (const auto worker = native_runtime::file_search::filesystem_worker_main(arguments); worker.worker) {
    return worker.exit_code;
  }

  CLI::App cli{"Drives the real command layer of PlovArix Desktop without a display"};
  cli.footer(kFormats);
  CLI11_PARSE(cli, argc, argv);

  std::ios::sync_with_stdio(false);
  // A large buffer: lines of many megabytes come through in few reads.
  static char input_buffer[1 << 20];
  std::cin.rdbuf()->pubsetbuf(input_buffer, sizeof input_buffer);
  ipc_probe::Probe probe(std::cout);
  return probe.run(std::cin);
}

// The disk_space request from outside bytes (a page's argument): the JSON
// text is parsed as the shell parses it, read as the command reads it, and
// handed to the command's body with a blocking pool that runs nothing, so no
// folder is scanned. An accepted request writes back to text that reads as
// the same request; the body answers only its own "disk:" codes or a JSON
// value.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "native_runtime/disk_space/jobs.h"
#include "os/system_env.h"
#include "payload/json.h"
#include "payload/read.h"
#include "payload/write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ds = native_runtime::disk_space;
  auto value = payload::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto request = payload::from_value<ds::Request>(*value);
  if (!request) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  const std::string written = payload::to_json(*request);
  auto again = payload::from_text<ds::Request>(written);
  if (!again || payload::to_json(*again) != written) std::abort();

  static os::SystemEnv env;
  static ds::DiskSpaceState state(env);
  ds::DiskSpaceContext context{state, [](const std::function<void()>&) { return false; }, {}, {}, {}};
  static const std::set<std::string> codes{"disk:forbidden", "disk:request", "disk:root",   "disk:busy",
                                           "disk:cancelled", "disk:worker",  "disk:result", "disk:expired",
                                           "disk:node"};
  for (std::string_view window : {"main", "launcher"}) {
    auto answer = ds::run_disk_space_request(context, window, *request);
    if (!answer && !codes.contains(answer.error())) std::abort();
    if (window != "main" && (answer || answer.error() != "disk:forbidden")) std::abort();
  }
  return 0;
}

#pragma once
// The file-system worker child: the program started with the single argument
// "--file-search-filesystem" reads one request from its standard input,
// answers on its standard output and exits. It never serves a second request
// and keeps nothing on disk, so its parent may abandon it at any moment.
//
// Exit codes: 0 when every answer including the final `done` was written; 1
// after a failure, answered with an `error` message when the output still
// works; 2 when the switch was followed by more arguments (nothing is read).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "native_runtime/file_search/worker/tree_walk.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

class FrameStream;

inline constexpr std::string_view kFilesystemWorkerSwitch = "--file-search-filesystem";

// A thumbnail request may grow the child by this much address space beyond
// what the loaded program maps; an allocation past it fails and the child
// ends without a final answer. (The program's own libraries map more than
// this, so the cap cannot be set before it starts.)
inline constexpr std::uint64_t kThumbnailMemoryGrowthBytes = 268435456;

struct WorkerMode {
  bool worker = false;
  int exit_code = 0;
};

// First thing at process entry. Not a worker unless argument 1 is exactly the
// switch; a worker serves one request on descriptors 0 and 1.
WorkerMode filesystem_worker_main(std::span<const std::string> arguments);

// One request from `input`, carried out and answered on `output`: the exit
// code (0 or 1).
int serve_worker_request(os::Env& env, FrameStream& input, FrameStream& output, const WalkLimits& limits = {});

}  // namespace native_runtime::file_search

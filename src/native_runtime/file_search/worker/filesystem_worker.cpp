/*
 * Carries out one file-search request inside the child process and turns the outcome into an exit
 * code. filesystem_worker_main recognises the switch and wires standard input and output to frame
 * streams, then serve_worker_request reads the request and std::visit picks the Worker overload
 * for its type. An overload decodes its paths before it touches the disk, sends its result
 * messages and ends a success with Done. Failures travel back as a Status to serve_worker_request,
 * which writes the Error answer, so an overload must not send one itself.
 */
#include "native_runtime/file_search/worker/filesystem_worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <variant>

#include "native_runtime/file_search/worker/extract_thumbnail.h"
#include "native_runtime/file_search/index/file_metadata.h"
#include "native_runtime/file_search/worker/frame.h"
#include "os/path_codec.h"
#include "os/reveal.h"
#include "native_runtime/file_search/worker/worker_path.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::file_search {
namespace {

struct PathAndRoot {
  std::string path;
  std::string root;
};

base::Result<PathAndRoot> decode_path_and_root(const PathBytes& path, const PathBytes& root) {
  auto decoded_path = decode_worker_path(path);
  if (!decoded_path) return base::fail(std::move(decoded_path.error()));
  auto decoded_root = decode_worker_path(root);
  if (!decoded_root) return base::fail(std::move(decoded_root.error()));
  return PathAndRoot{std::move(*decoded_path), std::move(*decoded_root)};
}

struct Worker {
  os::Env& env;
  FrameStream& output;
  const WalkLimits& limits;

  base::Status send(const WorkerResponse& response) { return write_worker_response(output, response); }

  // A success takes two messages: the parent treats Normalized as a partial answer and finishes
  // its exchange at Done.
  base::Status operator()(const worker_request::Normalize& request) {
    auto path = decode_worker_path(request.path);
    if (!path) return base::fail(std::move(path.error()));
    const auto resolved = canonical_path(*path);
    if (!resolved) return base::fail("file-search:scope-unavailable");
    const std::string& canonical = *resolved;
    // Resolving links can produce a name the decoder never saw, so the result must pass the path
    // rules before it is sent.
    if (!validate_worker_path(canonical)) return base::fail("file-search:scope");
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return base::fail("file-search:scope");
    if (auto sent = send(worker_response::Normalized{os::encode_path_bytes(canonical)}); !sent) return sent;
    return send(worker_response::Done{0});
  }

  base::Status operator()(const worker_request::Scan& request) {
    auto root = decode_worker_path(request.path);
    if (!root) return base::fail(std::move(root.error()));
    auto policy = build_scope_policy(request.policy);
    if (!policy) return base::fail(std::move(policy.error()));
    const auto metadata = read_file_metadata(*root);
    if (!metadata) return base::fail("file-search:scope-unavailable");
    // walk_tree relies on its caller for this check of the root.
    if (!should_descend(*root, *metadata, true)) return base::fail("file-search:scope");
    auto skipped = walk_tree(
        env, *root, *policy, [&](std::vector<Row> rows) { return send(worker_response::Files{std::move(rows)}); },
        limits);
    if (!skipped) return base::fail(std::move(skipped.error()));
    return send(worker_response::Done{*skipped});
  }

  base::Status operator()(const worker_request::Reveal& request) {
    auto paths = decode_path_and_root(request.path, request.root);
    if (!paths) return base::fail(std::move(paths.error()));
    if (!path_lies_below(paths->path, paths->root)) return base::fail("file-search:forbidden");
    const auto parent = os::path_parent(paths->path);
    if (!parent) return base::fail("file-search:scope");
    // The test above compares text only. With root /data and path /data/link/a.txt, where link
    // points to /etc, it passes, but the parent resolves to /etc and the next test refuses it.
    // Only the folder is resolved, not the last name.
    const auto canonical_parent = canonical_path(*parent);
    if (!canonical_parent) return base::fail("file-search:unavailable");
    // The root must be canonical (as normalize gives it) for this to hold.
    if (!os::path_lies_under(*canonical_parent, paths->root)) return base::fail("file-search:forbidden");
    if (auto shown = os::require_existing_file(env, paths->path); !shown) return shown;
    return send(worker_response::Done{0});
  }

  base::Status operator()(const worker_request::Thumbnail& request) {
    auto paths = decode_path_and_root(request.path, request.root);
    if (!paths) return base::fail(std::move(paths.error()));
    // Decoders meet outside bytes here: a file that makes one grow without
    // bound ends this child, not the program.
    if (!os::limit_address_space_growth(kThumbnailMemoryGrowthBytes)) return base::fail("file-search:worker");
    // The growth limit stays in force until the process ends, which works because no second
    // request follows.
    auto image = extract_thumbnail(env, paths->path, paths->root);
    if (!image) return base::fail(std::move(image.error()));
    if (auto sent = send(worker_response::Thumbnail{std::move(*image)}); !sent) return sent;
    return send(worker_response::Done{0});
  }
};

}  // namespace

// A request that cannot be read and one that fails midway end alike, with Error and 1. Files
// batches written before the failure are not taken back.
int serve_worker_request(os::Env& env, FrameStream& input, FrameStream& output, const WalkLimits& limits) {
  auto request = read_worker_request(input);
  base::Status outcome;
  if (!request) {
    outcome = base::fail(std::move(request.error()));
  } else {
    Worker worker{env, output, limits};
    outcome = std::visit(worker, *request);
  }
  if (outcome) return 0;
  // The code stays in the child: the parent learns only that it failed.
  base::ignore_result(write_worker_response(output, worker_response::Error{}),
                      "the parent reads a closed stream as the same failure");
  return 1;
}

// Argument 0 is the program, so the switch alone makes two arguments. Without it the default
// {false, 0} is returned; with a third argument 2 is returned before any stream is set up.
WorkerMode filesystem_worker_main(std::span<const std::string> arguments) {
  if (arguments.size() < 2 || arguments[1] != kFilesystemWorkerSwitch) return {};
  if (arguments.size() != 2) return {true, 2};
  os::SystemEnv env;
  // The -1 shuts the unused direction: a call that way fails at once.
  FdFrameStream input(STDIN_FILENO, -1);
  FdFrameStream output(-1, STDOUT_FILENO);
  return {true, serve_worker_request(env, input, output)};
}

}  // namespace native_runtime::file_search

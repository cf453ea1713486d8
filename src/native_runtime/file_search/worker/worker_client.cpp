/*
 * Starts this program again as a worker child, sends it one request and turns its answers into
 * calls on a WorkerSink. run_worker_request frames the request, spawns the child and lets three
 * coroutines race on one thread: the exchange itself, a poll of the cancel flag and the overall
 * time limit. The first to finish decides the outcome, after which the pipes close and the child
 * is killed and reaped. AnswerHandler checks the answers again on this side, so a row outside the
 * root never reaches the sink. The remaining functions wrap this for scans and thumbnails.
 */
#include "native_runtime/file_search/worker/worker_client.h"

// Asio looks for clang's coroutines only with libc++; those of libstdc++
// serve it as well.
#if defined(__clang__) && defined(__cpp_impl_coroutine) && !defined(ASIO_HAS_CO_AWAIT)
#define ASIO_HAS_CO_AWAIT 1
#endif

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <utility>
#include <variant>

#include "native_runtime/file_search/worker/filesystem_worker.h"
#include "native_runtime/file_search/worker/frame.h"
#include "native_runtime/file_search/worker/worker_path.h"
#include "os/fd.h"
#include "os/path_codec.h"
#include "os/system_env.h"

namespace native_runtime::file_search {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;
using Outcome = base::Result<std::uint64_t>;
using Text = base::Result<std::string>;

constexpr std::string_view kCancelled = "file-search:cancelled";
constexpr std::string_view kWorker = "file-search:worker";
constexpr std::string_view kTimeout = "file-search:scope-timeout";

std::unexpected<std::string> failure(std::string_view code) { return base::fail(std::string(code)); }

// Joins several lambdas into one visitor, so std::visit picks the one that takes the answer's
// type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// What a run does with each answer; a final outcome ends the exchange.
class AnswerHandler {
 public:
  AnswerHandler(const WorkerRequest& request, WorkerSink& sink) : kind_(request.index()), sink_(sink) {
    if (const auto* scan = std::get_if<worker_request::Scan>(&request)) {
      // A root the decoder refuses contains nothing, so every row of it is
      // outside; the child refuses such a scan anyway.
      if (auto root = decode_worker_path(scan->path)) root_ = std::move(*root);
    }
  }

  // An empty return means read on; a value ends the exchange with that result. Only Done ends it
  // with success, and it is accepted even when no result came before it.
  std::optional<Outcome> handle(WorkerResponse answer) {
    return std::visit(
        Overloaded{
            [&](worker_response::Done& done) -> std::optional<Outcome> {
              return Outcome(is(kScan) ? done.skipped : 0);
            },
            [&](worker_response::Error&) -> std::optional<Outcome> {
              // Error carries no reason, so one fixed code stands for whatever went wrong in the
              // child.
              return failure("file-search:scope-unavailable");
            },
            [&](worker_response::Normalized& normalized) -> std::optional<Outcome> {
              if (!is(kNormalize)) return failure(kProtocol);
              auto path = decode_worker_path(normalized.path);
              if (!path) return base::fail(std::move(path.error()));
              return hand_over(sink_.normalized, std::move(*path));
            },
            [&](worker_response::Thumbnail& thumbnail) -> std::optional<Outcome> {
              if (!is(kThumbnail)) return failure(kProtocol);
              if (thumbnail.image && thumbnail.image->size() > kMaxThumbnailBytes) return failure(kProtocol);
              return hand_over(sink_.thumbnail, std::move(thumbnail.image));
            },
            [&](worker_response::Files& files) -> std::optional<Outcome> {
              if (!is(kScan) || files.rows.size() > kMaxFilesRows) return failure(kProtocol);
              // Rows go to the sink one by one, so those before a bad row have already been handed
              // over when it ends the exchange.
              for (auto& row : files.rows) {
                if (auto ended = handle_row(row)) return ended;
              }
              return std::nullopt;
            },
        },
        answer);
  }

 private:
  // Positions of the alternatives in WorkerRequest, compared with request.index(). Reordering that
  // variant without changing these would make valid answers look like protocol errors.
  static constexpr std::size_t kNormalize = 0;
  static constexpr std::size_t kScan = 1;
  static constexpr std::size_t kThumbnail = 3;

  bool is(std::size_t kind) const { return kind_ == kind; }

  template <class Handler, class Value>
  static std::optional<Outcome> hand_over(const Handler& handler, Value value) {
    // An answer nobody asked to receive is dropped after its checks. A handler's own failure
    // becomes the outcome of the run.
    if (!handler) return std::nullopt;
    if (auto taken = handler(std::move(value)); !taken) return base::fail(std::move(taken.error()));
    return std::nullopt;
  }

  // The checks go from hard to soft: a bad path, a path outside the root or an invalid entry ends
  // the run, while an entry the policy excludes is just passed over. The path has moved into the
  // entry by then, so the policy test reads it from there.
  std::optional<Outcome> handle_row(Row& row) {
    auto path = decode_worker_path(row.path);
    if (!path) return base::fail(std::move(path.error()));
    if (!root_ || !path_lies_below(*path, *root_)) return failure("file-search:forbidden");
    auto entry = make_index_entry(std::move(*path), row.size, row.modified, 0, true);
    if (!entry) return failure(kProtocol);
    if (sink_.policy && scope_excludes(*sink_.policy, *entry->path)) return std::nullopt;
    return hand_over(sink_.entry, std::move(*entry));
  }

  std::size_t kind_;
  WorkerSink& sink_;
  std::optional<std::string> root_;
};

// Nothing wakes this coroutine when the flag is set, so it looks again after each interval and a
// cancel can be noticed up to one interval late. It never returns a success.
awaitable<Outcome> watch_cancel(const std::atomic<bool>& cancel) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!cancel.load(std::memory_order_relaxed)) {
    timer.expires_after(kCancelPollInterval);
    std::error_code error;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, error));
    if (error) break;  // another branch won
  }
  co_return failure(kCancelled);
}

// T gives the timeout the same result type as the branch it races against. The wait's error is
// ignored: it arises when another branch has won, and then this result is dropped.
template <class T>
awaitable<base::Result<T>> time_out_after(std::chrono::nanoseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  std::error_code error;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, error));
  co_return failure(kTimeout);
}

// One answer frame: the length checked before the buffer is made.
awaitable<Text> read_answer(asio::posix::stream_descriptor& output) {
  std::array<char, kFramePrefixBytes> prefix{};
  std::error_code error;
  co_await asio::async_read(output, asio::buffer(prefix), asio::redirect_error(use_awaitable, error));
  // A closed pipe and a frame cut short are both the worker's failure, unlike a bad length, which
  // is a protocol error.
  if (error) co_return failure(kWorker);
  const auto length = frame_length(prefix);
  if (!length) co_return failure(kProtocol);
  std::string text(*length, '\0');
  co_await asio::async_read(output, asio::buffer(text), asio::redirect_error(use_awaitable, error));
  if (error) co_return failure(kWorker);
  co_return text;
}

awaitable<Outcome> exchange(asio::posix::stream_descriptor& input, asio::posix::stream_descriptor& output,
                            std::string frame, std::chrono::nanoseconds per_message, AnswerHandler& handler) {
  // Written as the pipe takes it, never raising SIGPIPE when the child is gone.
  std::string_view pending = frame;
  // A large frame may not fit into the pipe at once, so each turn drops the bytes taken and waits
  // for room again. The view points into the by-value frame parameter, which lives as long as this
  // coroutine. Writing falls under the overall limit, not the per-message one.
  while (!pending.empty()) {
    std::error_code error;
    co_await input.async_wait(asio::posix::descriptor_base::wait_write, asio::redirect_error(use_awaitable, error));
    if (error) co_return failure(kWorker);
    auto written = os::write_some(input.native_handle(), pending);
    if (!written) co_return failure(kWorker);
    pending.remove_prefix(*written);
  }
  while (true) {
    // Each answer gets a new timer, so a long scan may go on while messages keep coming. A timeout
    // can cut a frame in half, which does no harm because the exchange ends with it.
    auto answer = co_await (read_answer(output) || time_out_after<std::string>(per_message));
    // Both alternatives have the same type, so they are told apart by index.
    Text text = answer.index() == 0 ? std::move(std::get<0>(answer)) : std::move(std::get<1>(answer));
    if (!text) co_return base::fail(std::move(text.error()));
    auto response = parse_worker_response(*text);
    if (!response) co_return failure(kProtocol);
    // The sink runs here, on the only thread, so a cancel or timeout takes effect only after it
    // returns.
    if (auto ended = handler.handle(std::move(*response))) co_return std::move(*ended);
  }
}

awaitable<Outcome> race(asio::posix::stream_descriptor& input, asio::posix::stream_descriptor& output,
                        std::string frame, std::chrono::nanoseconds per_message, std::chrono::nanoseconds overall,
                        const std::atomic<bool>& cancel, AnswerHandler& handler) {
  // The operator waits for the first branch that ends without an exception and cancels the others.
  // Failures are therefore returned as values: a thrown one would not count as a finish, and the
  // race would go on.
  auto won = co_await (watch_cancel(cancel) || time_out_after<std::uint64_t>(overall) ||
                       exchange(input, output, std::move(frame), per_message, handler));
  co_return std::visit([](auto& outcome) { return std::move(outcome); }, won);
}

// Every way out: the child gets up to 2 s to end by itself after a success
// and none after a failure; then what is left of its tree and group is
// killed and the child is reaped.
void end_child(os::Child& child, bool succeeded) {
  if (succeeded) (void)child.await_exit(kChildExitWait);
  os::kill_process_tree_and_reap(child);
}

}  // namespace

// The worker is this same executable with the switch as its argument, so without a known path
// there is nothing to start.
base::Result<WorkerCommand> worker_command(const os::Env& env) {
  auto executable = env.executable_path();
  if (!executable || executable->empty()) return failure(kWorker);
  WorkerCommand command;
  command.program = *executable;
  command.args = {std::string(kFilesystemWorkerSwitch)};
  os::apply_to_child(env, command);
  return command;
}

base::Result<std::uint64_t> run_worker_request(WorkerRequest request, WorkerCommand command,
                                               std::chrono::nanoseconds overall_timeout,
                                               const std::atomic<bool>& cancel, WorkerSink& sink) {
  // Checked before the spawn, so a run cancelled early starts no child.
  if (cancel.load(std::memory_order_relaxed)) return failure(kCancelled);
  const std::string text = serialize_worker_request(request);
  if (text.empty()) return failure(kProtocol);
  // The size is checked before it is narrowed to the 32-bit prefix below.
  if (text.size() > kMaxFrameBytes) return failure("file-search:scope");
  const bool scan = std::holds_alternative<worker_request::Scan>(request);
  const bool thumbnail = std::holds_alternative<worker_request::Thumbnail>(request);
  const std::chrono::nanoseconds per_message = scan ? kScanMessageTimeout : kMessageTimeout;

  const auto prefix = frame_prefix(static_cast<std::uint32_t>(text.size()));
  std::string frame(prefix.data(), prefix.size());
  frame += text;

  // Standard output carries frames only: a stray line of error text mixed into it would be read as
  // a length, so standard error is discarded whatever the command asked for.
  command.stdin_mode = os::Stdio::Pipe;
  command.stdout_mode = os::Stdio::Pipe;
  command.stderr_mode = os::Stdio::Null;
  command.stderr_to_stdout = false;
  // The child caps its own memory once it is loaded (see the worker).
  if (thumbnail) command.nice_increment = kThumbnailNiceIncrement;
  auto spawned = os::spawn(command);
  if (!spawned) return failure(kWorker);
  os::Child child = std::move(*spawned);
  os::UniqueFd input_pipe = child.take_stdin();
  os::UniqueFd output_pipe = child.take_stdout();
  if (!input_pipe || !output_pipe) {
    end_child(child, false);
    return failure(kWorker);
  }

  // Declared outside the try block because the coroutines keep a reference to it while the runtime
  // runs.
  AnswerHandler handler(request, sink);
  // Holds unless the race delivers a result, so an exception inside a coroutine also ends as a
  // worker failure.
  Outcome outcome = failure(kWorker);
  try {
    asio::io_context runtime(1);
    // Each descriptor passes from its UniqueFd to the stream here. The streams are declared after
    // the runtime so that they are destroyed before it.
    asio::posix::stream_descriptor input(runtime, input_pipe.release());
    asio::posix::stream_descriptor output(runtime, output_pipe.release());
    asio::co_spawn(runtime, race(input, output, std::move(frame), per_message, overall_timeout, cancel, handler),
                   [&](std::exception_ptr thrown, Outcome result) {
                     if (!thrown) outcome = std::move(result);
                     runtime.stop();
                   });
    runtime.run();
  } catch (...) {
    // A runtime that cannot be built, or a sink that threw.
    outcome = failure(kWorker);
  }
  // The pipes closed with the runtime's descriptors above.
  end_child(child, outcome.has_value());
  return outcome;
}

base::Result<std::uint64_t> run_worker_blocking(os::Env& env, std::string_view root, const std::atomic<bool>& cancel,
                                                const std::optional<Spec>& policy, const EntryBatchSink& batches) {
  auto command = worker_command(env);
  if (!command) return base::fail(std::move(command.error()));
  auto scope = build_scope_policy(policy);
  if (!scope) return base::fail(std::move(scope.error()));
  std::vector<IndexEntry> batch;
  WorkerSink sink;
  // The same policy goes to the child and is applied again to each returned row. The sink keeps
  // only a pointer, so scope must outlive the run.
  sink.policy = &*scope;
  sink.entry = [&](IndexEntry entry) -> base::Status {
    batch.push_back(std::move(entry));
    if (batch.size() < kEntryBatchSize) return {};
    std::vector<IndexEntry> full;
    // The swap leaves batch empty even when the call below fails, so the refused entries are not
    // offered a second time after the run.
    full.swap(batch);
    return batches(std::move(full));
  };
  auto skipped = run_worker_request(worker_request::Scan{os::encode_path_bytes(root), policy}, std::move(*command),
                                    kScanTimeout, cancel, sink);
  // Entries that passed the checks are handed over even after a failed scan. The scan's own error
  // then wins, and a failure to take the last batch is reported only when the scan succeeded.
  if (!batch.empty()) {
    auto handed = batches(std::move(batch));
    if (skipped && !handed) return base::fail(std::move(handed.error()));
  }
  return skipped;
}

base::Result<std::optional<std::vector<std::uint8_t>>> run_thumbnail_worker(os::Env& env, std::string_view path,
                                                                            std::string_view root,
                                                                            const std::atomic<bool>& cancel) {
  auto command = worker_command(env);
  if (!command) return base::fail(std::move(command.error()));
  // The outer optional tells whether an answer came, the inner one whether it held a picture.
  std::optional<std::optional<std::vector<std::uint8_t>>> kept;
  WorkerSink sink;
  sink.thumbnail = [&](std::optional<std::vector<std::uint8_t>> image) -> base::Status {
    kept = std::move(image);
    return {};
  };
  auto ran = run_worker_request(worker_request::Thumbnail{os::encode_path_bytes(path), os::encode_path_bytes(root)},
                                std::move(*command), kThumbnailTimeout, cancel, sink);
  if (!ran) return base::fail(std::move(ran.error()));
  // Done without a Thumbnail before it breaks the protocol, whereas an answer without a picture is
  // a valid result.
  if (!kept) return failure(kProtocol);
  return std::move(*kept);
}

base::Result<std::optional<std::vector<std::uint8_t>>> run_thumbnail_job(os::Env& env, ThumbnailJob job) {
  // Stands in for a job without a cancel flag, as the worker call needs a reference to one.
  static const std::atomic<bool> kNeverCancelled{false};
  const std::string root = job.root ? *job.root : std::string();
  auto result = run_thumbnail_worker(env, job.path, root, job.cancel ? *job.cancel : kNeverCancelled);
  // Given back only now, when the child has been reaped, so a waiting job cannot start its own
  // child beside one still running. If the run throws, the permit's destructor returns it.
  job.permit.release();
  job.root.reset();
  job.cancel.reset();
  return result;
}

}  // namespace native_runtime::file_search

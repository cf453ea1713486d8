/*
 * Drives an HttpTransfer on the calling thread until it yields reply headers, a body piece, an end
 * or a failure. Both public waits pass a readiness test to one loop, which reads the cancel flag,
 * advances the transfer, runs the test and only then looks at the clock.
 */
#include "platform/dependency_download/waits.h"

#include <chrono>

#include "platform/dependency_download/errors.h"

namespace platform::dependency_download {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kCancelPoll{50};

// `ready` gives a result once the operation has one, nothing while it runs.
template <class T, class Ready>
base::Result<T> bounded_wait(const std::atomic<bool>& cancel, HttpTransfer& transfer, std::chrono::milliseconds timeout,
                             Ready ready) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // The flag is read before the outcome, so a cancel seen here wins even over a result that is
    // already there.
    if (cancel.load()) return base::fail(std::string(kCancelled));
    transfer.perform();
    // Testing before the deadline lets a result from the last round count, and gives a zero
    // time-out one full pass.
    if (std::optional<base::Result<T>> outcome = ready()) return std::move(*outcome);
    const auto now = Clock::now();
    if (now >= deadline) return base::fail(std::string(kTimeout));
    // Rounding up keeps 0.4 ms left from becoming a zero-length poll that spins; 30 ms left polls
    // 30, 20 s left polls 50.
    transfer.poll(std::min(kCancelPoll, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

}  // namespace

base::Result<HttpReply> await_dependency_response(const std::atomic<bool>& cancel, HttpTransfer& transfer,
                                                  std::chrono::milliseconds timeout) {
  return bounded_wait<HttpReply>(cancel, transfer, timeout, [&]() -> std::optional<base::Result<HttpReply>> {
    if (transfer.headers_complete()) return transfer.reply();
    if (transfer.finished()) return base::fail(std::string(kNetwork));
    return std::nullopt;
  });
}

base::Result<std::optional<std::span<const std::uint8_t>>> await_dependency_chunk(const std::atomic<bool>& cancel,
                                                                                  HttpTransfer& transfer,
                                                                                  std::chrono::milliseconds timeout) {
  using Piece = std::optional<std::span<const std::uint8_t>>;
  return bounded_wait<Piece>(cancel, transfer, timeout, [&]() -> std::optional<base::Result<Piece>> {
    // A piece is taken before the end is considered, since a finished transfer may still hold one.
    if (transfer.has_chunk()) return Piece(transfer.take_chunk());
    if (transfer.finished()) {
      if (transfer.succeeded()) return Piece();
      return base::fail(std::string(kNetwork));
    }
    return std::nullopt;
  });
}

}  // namespace platform::dependency_download

/*
 * Runs the accelerator's pipe over real Unix sockets and checks each way a read or write can end:
 * with data, at the peer's close, by the cancel flag, by the end of the watched process, or by
 * timeout. Most tests use a connected socket pair with one end wrapped in a pipe. The last one
 * goes through a listening socket, because the client checks work on credentials taken from an
 * accepted connection.
 */
#include "native_runtime/file_search/accelerator/pipe.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "native_runtime/file_search/accelerator/messages.h"
#include "os/process.h"
#include "os/system_env.h"
#include "peer_support.h"

namespace {

namespace acc = native_runtime::file_search::accelerator;
using accelerator_test::since;
using namespace std::chrono;

// The flag is shared with the pipe, so a test can cancel from outside, even from another thread.
// The other end stays a bare descriptor until a test wraps it.
struct PipePair {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  os::UniqueFd other;
  std::optional<acc::AcceleratorPipe> pipe;
};

PipePair pipe_pair(os::Env& env) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
  PipePair pair;
  pair.other.reset(ends[1]);
  pair.pipe.emplace(env, os::UniqueFd(ends[0]), pair.cancel);
  return pair;
}

TEST(AcceleratorPipe, EmptyReadsAnswerZeroEvenWhenCancelled) {
  os::SystemEnv env;
  auto pair = pipe_pair(env);
  pair.cancel->store(true);
  std::span<char> empty;
  // An empty buffer is answered before the flag is looked at; the one-byte read below shows that
  // the flag does count once there is something to transfer.
  EXPECT_EQ(acc::accelerator_pipe_read(*pair.pipe, empty), 0u);
  EXPECT_EQ(acc::accelerator_pipe_write(*pair.pipe, ""), 0u);
  char byte;
  auto read = acc::accelerator_pipe_read(*pair.pipe, std::span<char>(&byte, 1));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, acc::PipeFailure::Aborted);
  EXPECT_EQ(read.error().text(), "local search service I/O");
}

TEST(AcceleratorPipe, CancelDuringAPendingReadEndsItWithinAStep) {
  os::SystemEnv env;
  auto pair = pipe_pair(env);
  std::thread setter([&] {
    // Set while the read waits on the socket, whose peer never writes.
    std::this_thread::sleep_for(milliseconds(300));
    pair.cancel->store(true);
  });
  const auto start = steady_clock::now();
  char byte;
  auto read = acc::accelerator_pipe_read(*pair.pipe, std::span<char>(&byte, 1));
  const auto elapsed = since(start);
  setter.join();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, acc::PipeFailure::Aborted);
  EXPECT_GE(elapsed, 300);
  // The peer never writes, so only the flag can bring the read back this early; unprompted it
  // would wait the 45 seconds of the silent peer test.
  EXPECT_LE(elapsed, 300 + 100 + 80);
}

TEST(AcceleratorPipe, TheStopHandlesProcessEndingAbandonsTheWait) {
  os::SystemEnv env;
  auto pair = pipe_pair(env);
  os::SpawnOptions options;
  options.program = "sleep";
  options.args = {"0.3"};
  auto child = os::spawn(options);
  ASSERT_TRUE(child);
  // A pidfd becomes readable when its process ends, which is what lets the pipe wait on it next to
  // the socket. The pipe gets a duplicate, so the child object keeps its own descriptor.
  pair.pipe->set_stop_handle(*os::duplicate_fd(child->pidfd()));
  std::thread reaper([&] { base::ignore_result(child->wait(), "only reaps the child"); });
  char byte;
  auto read = acc::accelerator_pipe_read(*pair.pipe, std::span<char>(&byte, 1));
  reaper.join();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, acc::PipeFailure::Aborted);
  // The cancel flag was never set here, so the abort comes from the stop handle alone.
  EXPECT_TRUE(pair.pipe->abandoned());
}

TEST(AcceleratorPipe, FramesTravelAndAClosedPeerEndsTheStream) {
  os::SystemEnv env;
  auto pair = pipe_pair(env);
  // A frame bigger than the socket buffer: the write waits for the reader.
  const std::string big(400000, 'A');
  const acc::AcceleratorRequest scan = acc::request::Scan{"Lw==", {big}, std::nullopt};
  acc::AcceleratorPipe reader(env, std::move(pair.other), pair.cancel);
  // Writing needs its own thread: the big frame cannot finish until the reader drains the socket,
  // so doing both in turn on one thread would stall.
  std::thread writer([&] {
    acc::AcceleratorPipeStream stream(*pair.pipe);
    EXPECT_TRUE(acc::send_accelerator_request(stream, scan));
    EXPECT_TRUE(acc::send_accelerator_request(stream, acc::request::Stop{}));
  });
  acc::AcceleratorPipeStream in(reader);
  EXPECT_EQ(acc::read_accelerator_request(in), scan);
  EXPECT_EQ(acc::read_accelerator_request(in), acc::AcceleratorRequest(acc::request::Stop{}));
  writer.join();
  // Closes the writing end, and only after the join, because the writer thread uses this pipe.
  pair.pipe.reset();
  char byte;
  // The same closed peer shows in three ways: a plain read answers 0, a framed read turns that
  // into a disconnect error, and a write fails as a broken pipe.
  EXPECT_EQ(acc::accelerator_pipe_read(reader, std::span<char>(&byte, 1)), 0u);
  EXPECT_EQ(acc::read_accelerator_request(in).error(), "file-search:service-disconnected");
  auto write = acc::accelerator_pipe_write(reader, "x");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, acc::PipeFailure::BrokenPipe);
}

// Runs on the real clock, so this test takes the full 45 seconds.
TEST(AcceleratorPipe, ASilentPeerFailsTheReadAfter45Seconds) {
  os::SystemEnv env;
  auto pair = pipe_pair(env);
  const auto start = steady_clock::now();
  char byte;
  auto read = acc::accelerator_pipe_read(*pair.pipe, std::span<char>(&byte, 1));
  const auto elapsed = since(start);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, acc::PipeFailure::TimedOut);
  EXPECT_GE(elapsed, 45000);
  EXPECT_LE(elapsed, 45000 + 100 + 100);
}

TEST(AcceleratorPipe, TheClientIsCheckedWithWhatTheKernelRecordedAtAccept) {
  os::SystemEnv env;
  accelerator_test::OpenFolder folder;
  const auto path = folder.path() / "s.sock";
  auto listener = *os::unix_stream_socket();
  ASSERT_TRUE(os::bind_unix_socket(listener.get(), path));
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  auto client = *os::unix_stream_socket();
  // Connecting succeeds as soon as the connection is queued on the listener, so one thread can
  // connect first and accept afterwards. Both ends therefore belong to this process, and the
  // recorded pid is its own.
  ASSERT_TRUE(os::connect_unix_socket(client.get(), path));
  auto accepted = os::accept_unix_connection(listener.get());
  ASSERT_TRUE(accepted);
  auto credentials = *os::socket_peer_credentials(accepted->get());
  acc::AcceleratorPipe pipe(env, std::move(*accepted), nullptr);
  // Nothing captured: nothing to check.
  EXPECT_EQ(acc::check_client_identity(pipe, "S-1-5-18").error(), "file-search:identity");
  EXPECT_EQ(acc::check_client_process(pipe, static_cast<std::uint32_t>(::getpid())).error(), "file-search:identity");
  // Both checks depend on this token; before it is set they refuse even the right client.
  pipe.set_client(acc::ClientToken{credentials, {}, os::boot_time_ticks()});

  EXPECT_TRUE(acc::check_client_identity(pipe, "S-1-5-18"));
  EXPECT_EQ(acc::check_client_identity(pipe, "S-1-22-1-1000").error(), "file-search:identity");

  // Another pid leaves the handle slot as it was.
  EXPECT_EQ(acc::check_client_process(pipe, static_cast<std::uint32_t>(::getpid()) + 1).error(),
            "file-search:identity");
  EXPECT_LT(pipe.stop_handle(), 0);
  // A successful process check also fills the stop handle, which ties later waits to the client's
  // life. The client is this running process, so the pipe is not abandoned.
  ASSERT_TRUE(acc::check_client_process(pipe, static_cast<std::uint32_t>(::getpid())));
  const int first = pipe.stop_handle();
  EXPECT_GE(first, 0);
  EXPECT_FALSE(pipe.abandoned());
  // Repeating the check must succeed again and still leave a usable handle.
  ASSERT_TRUE(acc::check_client_process(pipe, static_cast<std::uint32_t>(::getpid())));
  EXPECT_GE(pipe.stop_handle(), 0);
}

}  // namespace

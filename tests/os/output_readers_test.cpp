/*
 * Runs small commands with their output on a pipe and checks the two readers of such a pipe.
 * capture_pipe_head hands the first 4096 bytes to a future and reads on to the end, while
 * read_handle_to_end returns the whole output as valid UTF-8 text. start_with_stdout makes the
 * child; a test then takes its stdout, gives it to a reader and waits for the child last, so that
 * the child's success shows its output was taken in full.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "os/output_readers.h"
#include "os/process.h"
#include "test_support.h"

namespace {

// The first element is the program and the rest its arguments, so `argv` must not be empty.
os::Child start_with_stdout(std::vector<std::string> argv) {
  os::SpawnOptions options;
  options.program = argv.front();
  options.args.assign(argv.begin() + 1, argv.end());
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::spawn(options);
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

// Counts "0,1,2,..." so that a lost, repeated or shifted block changes the text, then cuts the
// last number to the exact size.
std::string pattern(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += std::to_string(i) + ",";
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> head_of(os::Child& child) {
  std::promise<std::vector<std::uint8_t>> promise;
  auto future = promise.get_future();
  // The future has to be fetched before this line, which moves the promise into the thread. The
  // head may arrive while the thread is still draining, so the join follows the get.
  std::thread reader(os::capture_pipe_head, child.take_stdout(), std::move(promise));
  auto head = future.get();
  reader.join();
  return head;
}

TEST(CapturePipeHead, KeepsTheFirst4096BytesAndDrainsTheRest) {
  os_test::TempDir dir;
  const std::string content = pattern(10000);
  os_test::write_text(dir.path() / "out.txt", content);

  auto child = start_with_stdout({"cat", (dir.path() / "out.txt").string()});
  auto head = head_of(child);
  EXPECT_EQ(std::string(head.begin(), head.end()), content.substr(0, 4096));
  EXPECT_TRUE(child.wait()->success());  // never stalled on a full pipe

  auto whole_child = start_with_stdout({"cat", (dir.path() / "out.txt").string()});
  std::string whole;
  std::thread reader([&] { whole = os::read_handle_to_end(whole_child.take_stdout()); });
  reader.join();
  EXPECT_EQ(whole, content);
  EXPECT_TRUE(whole_child.wait()->success());
}

TEST(CapturePipeHead, EmptyOutputGivesEmptyHeadAndText) {
  auto child = start_with_stdout({"true"});
  EXPECT_TRUE(head_of(child).empty());
  auto other = start_with_stdout({"true"});
  EXPECT_EQ(os::read_handle_to_end(other.take_stdout()), "");
}

TEST(CapturePipeHead, ReceiverGoneIsSilent) {
  auto child = start_with_stdout({"head", "-c", "5000", "/dev/zero"});
  std::promise<std::vector<std::uint8_t>> promise;
  { auto dropped = promise.get_future(); }
  // The future is already gone, so the head has no receiver. The 904 bytes past the first 4096
  // still have to be read, and the call must return without throwing.
  os::capture_pipe_head(child.take_stdout(), std::move(promise));
  EXPECT_TRUE(child.wait()->success());
}

TEST(ReadHandleToEnd, InvalidUtf8IsReplacedAndValidTextKept) {
  // printf itself decodes the octal escapes. \303\251 is a valid "é" and stays; \377 gives one
  // replacement character; \300\257 gives two, because 0xC0 can never start a sequence and 0xAF
  // cannot stand alone.
  auto child = start_with_stdout({"printf", "caf\\303\\251 \\377 ok \\300\\257 end"});
  EXPECT_EQ(os::read_handle_to_end(child.take_stdout()), "café \xEF\xBF\xBD ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

}  // namespace

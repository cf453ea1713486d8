// The ipc-probe program as a headless page of the file search: it is its own
// file-system worker child, so thumbnails come from the real worker; and a
// call of many megabytes goes through its input lines.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/file_commands/probe_home.h"
#include "os/process.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "support/eventually.h"
#include "support/png_builder.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;
using probe_test::call_line;
using probe_test::ProbeHome;

// One probe process fed a line at a time, each answer read before the next
// line is written (the file search works on in the background meanwhile).
class LiveProbe {
 public:
  // Only input and output are piped, since ask() and next_line() talk through those two. A failed
  // start throws, because a constructor cannot use the ASSERT macros, which return from the
  // function.
  explicit LiveProbe(const ProbeHome& home) {
    os::SpawnOptions options;
    options.program = home.program;
    options.env_set = home.environment();
    options.working_dir = home.root;
    options.stdin_mode = os::Stdio::Pipe;
    options.stdout_mode = os::Stdio::Pipe;
    auto child = os::spawn(options);
    if (!child) throw std::runtime_error("probe did not start: " + child.error());
    child_ = std::move(*child);
  }
  // Closing the input comes before the wait, so the probe sees the end of its calls and has a
  // reason to finish within the 20 seconds.
  ~LiveProbe() {
    child_.close_stdin();
    base::ignore_result(child_.wait_for(std::chrono::seconds(20)), "cleanup after the test");
  }

  // The answer line of one call, events skipped.
  Json ask(const std::string& line) {
    // The newline ends the call for a probe that reads by line. Failures here come back as an
    // error object, so a test's check for "ok" fails and prints the reason.
    if (!child_.write_stdin(line + "\n")) return Json{{"error", "<probe closed its input>"}};
    for (;;) {
      const std::string answer = next_line();
      if (answer.empty()) return Json{{"error", "<no answer>"}};
      Json parsed = Json::parse(answer);
      // The first line without an "event" key is taken as the answer. That holds only while one
      // call is open at a time, and each skipped event gives the next line a fresh 60 seconds.
      if (!parsed.contains("event")) return parsed;
    }
  }
  Json search(const Json& request) { return ask(call_line("file_search", Json{{"request", request}})); }

 private:
  // Returns one line without its newline. Empty means timeout, poll or read failure, or end of
  // output; an unfinished line left in pending_ is not returned.
  std::string next_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // The buffer is searched before polling because one read can bring several lines. If
      // "A\nB\n" arrives together, the first call returns A and the second finds B here; polling
      // first would wait for bytes already taken.
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      // The time left is worked out anew each round, so a line arriving in many pieces still has
      // to end within the one deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd ready{child_.stdout_fd(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[65536];
      const ssize_t got = ::read(child_.stdout_fd(), chunk, sizeof chunk);
      if (got <= 0) return {};
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  os::Child child_;
  std::string pending_;
};

// Squares of 8 pixels, three samples a pixel, row by row. At x=8, y=0 the sum 1+0 is odd and gives
// 230, 25, 90; at x=8, y=8 the sum 2 is even and gives 20, 235, 90.
test_support::PngBytes checkerboard_png(std::uint32_t side) {
  test_support::PngPicture picture;
  picture.width = side;
  picture.height = side;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint16_t v = ((x / 8 + y / 8) % 2) ? 230 : 20;
      // The cast is required: 255 - v is an int, and a braced list does not accept it as a 16-bit
      // value without one.
      picture.samples.insert(picture.samples.end(), {v, static_cast<std::uint16_t>(255 - v), 90});
    }
  }
  return test_support::build_png(picture);
}

TEST(ProbeProgramFileSearch, ThumbnailComesFromTheRealWorkerAsAPngDataUrl) {
  ProbeHome home;
  const fs::path folder = home.documents / "pictures";
  fs::create_directories(folder);
  const auto png = checkerboard_png(96);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the probe starts and can index the folder.
  std::ofstream(folder / "board.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                               static_cast<std::streamsize>(png.size()));
  LiveProbe probe(home);

  const Json configured = probe.search({{"action", "index-configure"}, {"roots", Json::array({folder.string()})}});
  ASSERT_TRUE(configured.contains("ok")) << configured.dump();
  Json status;
  // The last status is kept outside the lambda, so when the wait runs out the assertion below
  // fails and prints the phase the index had reached.
  test_support::eventually(
      [&] {
        status = probe.search({{"action", "status"}});
        return status["ok"]["index"]["phase"] == "ready";
      },
      std::chrono::seconds(30));
  ASSERT_EQ(status["ok"]["index"]["phase"], "ready") << status.dump();

  const Json page =
      probe.search({{"action", "search"}, {"query", {{"text", "board"}, {"extension", ""}, {"sort", "name-asc"}}}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  ASSERT_EQ(page["ok"]["result"]["rows"].size(), 1u) << page.dump();
  // The row id and the ticket must come from the same search answer, so both are read from page.
  const Json thumbnail = probe.search(
      {{"action", "thumbnail"}, {"id", page["ok"]["result"]["rows"][0]["id"]}, {"ticket", page["ok"]["ticket"]}});
  ASSERT_TRUE(thumbnail.contains("ok")) << thumbnail.dump();
  // Having "ok" is not enough: a null there would pass the check above and then break the read of
  // "image".
  ASSERT_TRUE(thumbnail["ok"].is_object()) << "no thumbnail: " << thumbnail.dump();
  const std::string url = thumbnail["ok"]["image"].get<std::string>();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  const auto decoded = payload::decode_base64_standard(url.substr(prefix.size()));
  ASSERT_TRUE(decoded);
  // A PNG signature is 8 bytes long; this check also keeps begin() + 4 below inside the data.
  ASSERT_GT(decoded->size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(decoded->begin(), decoded->begin() + 4),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

TEST(ProbeProgramFileSearch, TheWorkerSwitchIsServedNotParsedAsAnOption) {
  ProbeHome home;
  os::SpawnOptions options;
  options.program = home.program;
  options.args = {"--file-search-filesystem", "extra"};
  auto ran = os::run_with_deadline(options, std::chrono::seconds(20));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status);
  // The worker's own refusal of anything after its switch, not the
  // probe's option parser.
  EXPECT_EQ(ran->status->code, 2);
  EXPECT_EQ(ran->stdout_bytes, "");
}

TEST(ProbeProgramLines, SixteenMebibyteByteArrayIsWritten) {
  ProbeHome home;
  std::vector<std::uint8_t> bytes(16u << 20);
  // Spreads the values so that lost, repeated or shifted parts would show. Index 0 gives 0; index
  // 1 gives 2654435761 >> 13 = 324027, whose low byte is 187.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const fs::path target = home.documents / "big.bin";
  // The call is put together as text, which avoids a Json node for each of the 16,777,216 numbers.
  // Only the path goes through Json, for its quotes and escapes. With at least a digit and a
  // separator a number, the line passes 32 million characters.
  std::string line = R"({"window":"main","command":"write_file_bytes","args":{"path":)";
  line += Json(target.string()).dump();
  line += R"(,"bytes":[)";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) line += ',';
    line += std::to_string(bytes[i]);
  }
  line += "]}}";
  // A small call after it, on the same input, is answered too.
  const auto answers = home.run({line, call_line("exists_path", {{"path", target.string()}})});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], probe_test::ok_line(nullptr));
  EXPECT_EQ(answers[1], probe_test::ok_line(true));
  std::ifstream in(target, std::ios::binary);
  const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared inside EXPECT_TRUE so a failure reports just the length read back, not the contents.
  // A file that could not be opened reads as empty and fails too.
  EXPECT_TRUE(written == bytes) << written.size();
}

}  // namespace

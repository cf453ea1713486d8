// The container and hashing commands through the probe's command layer, in
// this process so that calls can overlap: the ids each command takes, a
// duplicate and a cancel against a running encryption (held at its first
// progress event, so the test decides when it goes on), special files as
// inputs, the answers' and events' key order, and jobs that run while a
// conversion holds the guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <regex>
#include <streambuf>
#include <string>
#include <vector>

#include "native_runtime/core/conversion/conversion_guard.h"
#include "payload/json.h"
#include "probe.h"
#include "native_runtime/image/tool_operations.h"
#include "support/file_text.h"
#include "support/special_inputs.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;
using test_support::write_text;

// The probe's event lines as they are written, from any thread.
class LineCapture : public std::streambuf {
 public:
  // Hands out a copy made under the lock, so a test can search it while workers go on writing
  // lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until some line contains every one of `parts`.
  bool wait_for(const std::vector<std::string>& parts) {
    // The predicate is tested before the first sleep, so a line written before this call counts
    // too. The 30 second bound turns an event that does not come into a false result instead of a
    // hung test.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) { return holds(line, parts); });
    });
  }
  // The writer of the next line that contains every one of `parts` (an event
  // is written on its worker's thread) waits there until release().
  void hold_at(std::vector<std::string> parts) {
    // Call this before starting the job whose line is to be caught: lines already written are not
    // looked at again. Clearing released_ undoes an earlier release(), so the next match really
    // stops.
    std::lock_guard lock(mutex_);
    hold_ = std::move(parts);
    released_ = false;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Called with each line as it is written, on the writer's thread.
  void on_line(std::function<void(const std::string&)> seen) {
    // Swapping the callback needs the same mutex that overflow() holds while it runs one, so once
    // on_line(nullptr) returns, the old callback is neither running nor about to run.
    std::lock_guard lock(mutex_);
    seen_ = std::move(seen);
  }

 protected:
  // No put area is set up, so the stream delivers its text here one character at a time. The lock
  // is taken per character; a line becomes visible in lines_ when its newline arrives.
  int overflow(int c) override {
    // End of file means there is no character to store. Any value other than eof reports success,
    // hence the 0.
    if (c == traits_type::eof()) return 0;
    std::unique_lock lock(mutex_);
    if (c == '\n') {
      lines_.push_back(std::move(partial_));
      // A moved-from string has an unspecified value, so it is cleared before the next line is
      // built in it.
      partial_.clear();
      // Waiters are woken before the hold below, which is how wait_for() can report a line while
      // its writer is still parked on it.
      changed_.notify_all();
      // Runs with mutex_ held. A callback that used lines(), wait_for() or release() would block
      // on its own thread.
      if (seen_) seen_(lines_.back());
      if (!hold_.empty() && holds(lines_.back(), hold_)) {
        // A hold works once: the parts are dropped before the wait, so a later line that matches
        // them passes. The wait gives up the mutex, which lets the test thread read lines and call
        // release().
        hold_.clear();
        changed_.wait(lock, [&] { return released_; });
      }
    } else {
      partial_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  static bool holds(const std::string& line, const std::vector<std::string>& parts) {
    // The parts may occur in any order within the line. An empty list would match everything,
    // which is why overflow() tests hold_ for emptiness first.
    return std::all_of(parts.begin(), parts.end(),
                       [&](const std::string& part) { return line.find(part) != std::string::npos; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_;
  std::vector<std::string> lines_;
  std::vector<std::string> hold_;
  // Starts out true because nothing is held until hold_at() sets it to false.
  bool released_ = true;
  std::function<void(const std::string&)> seen_;
};

class ToolOperationsProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in);
    // Exactly ten bytes; the byte counts expected in the answers and progress events below depend
    // on this text. The out folder is deliberately left uncreated, so that a test can tell whether
    // a command made it.
    write_text(in / "small.txt", "some words");
  }

  // The answer line of one call.
  std::string call(const std::string& command, const Json& args) {
    return ipc_probe::answer_line(probe.app().invoke("main", command, args));
  }
  static std::string error(std::string_view text) { return Json{{"error", text}}.dump(); }

  Json hash_args(const std::string& id, const fs::path& path) {
    return Json{{"inputPath", path.string()}, {"algorithms", {"md5"}}, {"hmacKey", nullptr}, {"operationId", id}};
  }
  Json container_args(const std::string& id, const fs::path& path, const std::string& password = "pw") {
    return Json{{"inputPath", path.string()}, {"outputDir", out.string()}, {"password", password}, {"operationId", id}};
  }

  std::vector<std::string> out_names() const {
    std::vector<std::string> names;
    // A folder that was not created and an empty one both give an empty list. The names are sorted
    // because directory iteration has no fixed order.
    if (!fs::exists(out)) return names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters: the paths are derived from home, sink writes into capture,
  // and probe writes into sink. Destruction runs backwards, so the probe goes while its stream and
  // home still exist.
  test_support::TempHome home{"tool-operations-probe"};
  fs::path in = home.documents() / "in";
  fs::path out = home.documents() / "out";
  LineCapture capture;
  std::ostream sink{&capture};
  ipc_probe::Probe probe{sink};
};

TEST_F(ToolOperationsProbe, IdsAreCheckedByEveryToolAndByCancel) {
  const std::string longest(128, 'a');
  // 128 characters is the longest id accepted; the list below begins with 129. The first 15
  // characters of the answer reach to the end of the word digests, enough to tell success from an
  // error.
  EXPECT_EQ(call("hash_file", hash_args(longest, in / "small.txt")).substr(0, 15), R"({"ok":{"digests)");
  // One id too long, one empty, one with bytes outside ASCII and one with a space.
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("\xC3\xA9"), std::string("a b")}) {
    EXPECT_EQ(call("hash_file", hash_args(bad, in / "small.txt")), error("tool-operation:invalid-id")) << bad;
    EXPECT_EQ(call("encrypt_pvaes_file", container_args(bad, in / "small.txt")), error("tool-operation:invalid-id"));
    EXPECT_EQ(call("decrypt_pvaes_file", container_args(bad, in / "small.txt")), error("tool-operation:invalid-id"));
    EXPECT_EQ(call("cancel_tool_operation", {{"operationId", bad}}), error("tool-operation:invalid-id"));
  }
  // A well-formed id that no job is using gets a different error from a malformed one.
  EXPECT_EQ(call("cancel_tool_operation", {{"operationId", "idle-1"}}), error("tool-operation:not-found"));
  // The password is checked first, before the id and before any file.
  EXPECT_EQ(call("decrypt_pvaes_file", container_args("", in / "none", "")), error("pvaes:password-required"));
  EXPECT_EQ(call("encrypt_pvaes_file", container_args("ok", in / "none", "")), error("pvaes:password-required"));
  // Three spaces do not count as a missing password, so the answer is no longer password-required
  // but the input error.
  EXPECT_EQ(call("encrypt_pvaes_file", container_args("ok", in / "none", "   ")), error("pvaes:invalid-input"));
  EXPECT_FALSE(fs::exists(out));
  // A malformed secret is named by its key, its text is not repeated.
  for (const std::string command : {"hash_file", "encrypt_pvaes_file"}) {
    const std::string key = command == "hash_file" ? "hmacKey" : "password";
    Json args = command == "hash_file" ? hash_args("k", in / "small.txt") : container_args("k", in / "small.txt");
    // An array where a string belongs makes the argument fail to parse, and the message must point
    // to the key without echoing the value.
    args[key] = Json::array({"s3cret"});
    const std::string refused = call(command, args);
    EXPECT_NE(refused.find("invalid args `" + key + "`"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("s3cret"), std::string::npos) << refused;
  }
}

TEST_F(ToolOperationsProbe, ARunningEncryptionRefusesItsIdAndStopsWhenCancelled) {
  // Big enough that work remains after the first progress event. The ten bytes of small.txt would
  // already be at 100 percent there, leaving nothing to cancel.
  write_text(in / "three.bin", std::string(3 * 1'048'576, 'x'));
  const std::vector<std::string> first_chunk = {R"("operation_id":"enc-1")", R"("phase":"encrypt")"};
  // Set before the job starts, otherwise its first event could slip past and the encryption might
  // finish before the checks below.
  capture.hold_at(first_chunk);
  auto running =
      std::async(std::launch::async, [&] { return call("encrypt_pvaes_file", container_args("enc-1", in / "three.bin")); });
  ASSERT_TRUE(capture.wait_for(first_chunk));

  // Ids are shared between the tools: a hash and a decryption are both refused while an encryption
  // has the id.
  EXPECT_EQ(call("hash_file", hash_args("enc-1", in / "small.txt")), error("tool-operation:duplicate-id"));
  EXPECT_EQ(call("decrypt_pvaes_file", container_args("enc-1", in / "small.txt")), error("tool-operation:duplicate-id"));
  // The cancel answers while the worker is still parked, so it only records the request and does
  // not wait for the job to end.
  EXPECT_EQ(call("cancel_tool_operation", {{"operationId", "enc-1"}}), R"({"ok":null})");
  // The worker waits in its first event; let it go on to its next check.
  capture.release();
  EXPECT_EQ(running.get(), error("tool-operation:cancelled"));

  // A cancelled encryption leaves neither a finished container nor a partial file behind.
  EXPECT_TRUE(out_names().empty());
  EXPECT_EQ(call("cancel_tool_operation", {{"operationId", "enc-1"}}), error("tool-operation:not-found"));
  // Once the job has ended its id is free again, and the earlier cancel does not carry over to a
  // new job with the same id.
  EXPECT_EQ(call("hash_file", hash_args("enc-1", in / "small.txt")).substr(0, 15), R"({"ok":{"digests)");
}

TEST_F(ToolOperationsProbe, AnswersAndEventsKeepTheirKeyOrderWhileAConversionRuns) {
  // Held until the reset further down, so the encryption, decryption and hash all run while a
  // conversion counts as in progress.
  auto guard = native_runtime::core::conversion::begin_conversion();
  ASSERT_TRUE(guard);
  // This refusal proves that the guard is in force; without it the successes that follow would
  // show nothing.
  EXPECT_EQ(call("compress_image_batch", {{"inputPaths", {(in / "small.txt").string()}},
                                          {"outputDir", out.string()},
                                          {"quality", "high"}}),
            error("Another file conversion is already in progress"));

  const std::string sealed = call("encrypt_pvaes_file", container_args("enc-2", in / "small.txt"));
  // 87 bytes for a ten byte input: the container adds 77.
  EXPECT_EQ(sealed, R"({"ok":{"output_path":")" + (out / "small.txt.pvaes").string() + R"(","bytes":87}})");
  // Moves the container to the input folder, so that out holds nothing but what the decryption
  // writes. The result drops the .pvaes ending and is again called small.txt.
  fs::rename(out / "small.txt.pvaes", in / "small.txt.pvaes");
  const std::string opened = call("decrypt_pvaes_file", container_args("dec-2", in / "small.txt.pvaes"));
  EXPECT_EQ(opened, R"({"ok":{"output_path":")" + (out / "small.txt").string() + R"(","bytes":10}})");
  EXPECT_EQ(test_support::read_text(out / "small.txt"), "some words");

  std::string big(3 * 1'048'576, '\0');
  // The cast keeps the low eight bits. k * 7 alone repeats after 256 bytes, so the shifted term is
  // added to make neighbouring 4096 byte blocks differ: byte 0 is 0 and byte 4096 is 1.
  for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>(k * 7 + (k >> 12));
  write_text(in / "big.bin", big);
  // The algorithms are asked for as sha512, md5, hmac-sha256, but the answer lists them by name:
  // hmac-sha256, md5, sha512.
  const std::string hashed = call("hash_file", {{"inputPath", (in / "big.bin").string()},
                                                {"algorithms", {"sha512", "md5", "hmac-sha256"}},
                                                {"hmacKey", "k"},
                                                {"operationId", "hash-2"}});
  EXPECT_TRUE(std::regex_match(hashed, std::regex(R"(\{"ok":\{"digests":\{"hmac-sha256":"[0-9a-f]{64}","md5":"[0-9a-f]{32}",)"
                                                  R"("sha512":"[0-9a-f]{128}"\},"processed_bytes":3145728,)"
                                                  R"("total_bytes":3145728\}\})")))
      << hashed;
  guard.reset();

  const auto lines = capture.lines();
  const std::vector<std::string> expected = {
      R"({"event":"tool-operation-progress","target":null,"payload":{"operation_id":"enc-2","phase":"encrypt",)"
      R"("percent":100,"processed_bytes":10,"total_bytes":10}})",
      R"({"event":"tool-operation-progress","target":null,"payload":{"operation_id":"dec-2","phase":"decrypt",)"
      R"("percent":100,"processed_bytes":10,"total_bytes":10}})",
      R"({"event":"tool-operation-progress","target":null,"payload":{"operation_id":"hash-2","phase":"hash",)"
      R"("percent":33.33333333333333,"processed_bytes":1048576,"total_bytes":3145728}})",
  };
  // These may stand anywhere among the captured lines, as other progress events can lie between
  // them. The hash reports after its first 1048576 of 3145728 bytes, which is a third, hence 33.33
  // percent.
  for (const auto& line : expected) EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  // The complete event must be the very last line, so no progress follows it.
  EXPECT_EQ(lines.back(), R"({"event":"tool-operation-progress","target":null,"payload":{"operation_id":"hash-2",)"
                          R"("phase":"complete","percent":100,"processed_bytes":3145728,"total_bytes":3145728}})");
}

TEST_F(ToolOperationsProbe, AFifoOrTheZeroDeviceIsRefusedAtOnceByEachTool) {
  // Opening a fifo that has no writer normally blocks, and the zero device has no end. A tool that
  // simply opened and read its input would hang on one or run on with the other.
  const fs::path fifo = in / "fifo";
  test_support::make_fifo(fifo);
  const struct {
    std::string command;
    std::string refusal;
  } tools[] = {
      {"hash_file", "file-hash:invalid-input"},
      {"encrypt_pvaes_file", "pvaes:invalid-input"},
      {"decrypt_pvaes_file", "pvaes:invalid-input"},
  };
  int run = 0;
  for (const auto& tool : tools) {
    for (const fs::path& path : {fifo, fs::path(test_support::kZeroDevice)}) {
      // A fresh id for each of the six runs, special-1 to special-6, so a late cancel for one
      // cannot hit the next.
      const std::string id = "special-" + std::to_string(++run);
      const Json args = tool.command == "hash_file" ? hash_args(id, path) : container_args(id, path);
      // Runs on its own thread, so that this one stays free to cancel a job that does not return.
      auto job = std::async(std::launch::async, [&] { return call(tool.command, args); });
      const auto cancel = [&] {
        base::ignore_result(native_runtime::image::cancel_tool_operation(id),
                            "the race is the point; a cancel that finds nothing is allowed");
      };
      // A job that reads on (the zero device once did) is stopped at its first event.
      capture.on_line([&](const std::string& line) {
        if (line.find(R"("operation_id":")" + id + '"') != std::string::npos) cancel();
      });
      EXPECT_EQ(test_support::answer_or_release(job, cancel, fifo), error(tool.refusal)) << tool.command << path;
      // The callback refers to id and cancel, which end with this pass of the loop, so it has to
      // be taken out before they do.
      capture.on_line(nullptr);
    }
  }
  // No progress event at all means that the refusals came before any reading was reported.
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(out_names().empty());
}

}  // namespace

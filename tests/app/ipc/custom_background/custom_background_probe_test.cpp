// The custom background commands as the page meets them: through the
// ipc-probe program (a fresh process per run) and, for the media server,
// through the probe library in this process while curl fetches the address.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "os/process.h"
#include "payload/json.h"
#include "probe.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using payload::Json;

using test_support::read_text;
using test_support::write_text;

// Tests that import a background into a temporary home, ask for its media address, fetch it and
// clear it again. Requests are built as JSON lines by call, sent through Home::run or straight to
// a Probe, and the output lines are split into answers and events for checking. Answers are
// matched to requests by position, so the order of the calls in a run matters. What carries over
// from one run to the next lies in the home's folders, which is how a path stored by one run can
// be resolved or cleared by a later one.
std::string call(std::string_view command, const Json& args = Json::object()) {
  return Json{{"window", "main"}, {"command", command}, {"args", args}}.dump();
}

// Owns the temporary home of one test and lends its environment to whatever the test starts. Two
// runs on the same Home see the same files, while two Homes in different tests share nothing
// through this class.
class Home {
 public:
  Home() {
    for (const char* dir : {"src", "bin"}) fs::create_directories(root / dir);
  }
  fs::path background_folder() const { return home_.data_home() / "com.plovarix.desktop" / "custom-background"; }

  std::vector<std::pair<std::string, std::string>> environment() const {
    // Works on a copy, so extra_env is unchanged and can be used for the next run. The test's own
    // variables come first and those of the home after them.
    auto env = extra_env;
    for (auto& variable : home_.environment()) env.push_back(std::move(variable));
    return env;
  }
  os::Env& env() { return home_.env(); }

  // Every output line of one probe run.
  std::vector<std::string> run(const std::vector<std::string>& lines) const {
    std::string input;
    // One request per line, so a request must not contain a raw line break. JSON text escapes
    // control characters inside strings, which also lets a path ending in a NUL byte travel
    // intact.
    for (const auto& line : lines) input += line + "\n";
    os::SpawnOptions options;
    options.program = std::string(PLOVARIX_BINARY_DIR) + "/ipc-probe";
    options.env_set = environment();
    auto out = os::run_with_deadline(std::move(options), std::chrono::seconds(60), input);
    // A run that cannot be started or finished is recorded as a failure and gives no lines.
    // Callers therefore assert the number of answers before indexing into them.
    if (!out) {
      ADD_FAILURE() << out.error();
      return {};
    }
    // A bad exit status does not stop the parsing: whatever was printed is still returned, and the
    // program's error output is shown with the failure.
    EXPECT_TRUE(out->status && out->status->success()) << out->stderr_bytes;
    std::vector<std::string> output;
    std::istringstream in(out->stdout_bytes);
    for (std::string line; std::getline(in, line);) output.push_back(line);
    return output;
  }

  // Must stay declared before root, whose initializer calls home_.root(): members are initialised
  // in the order of their declaration.
  test_support::TempHome home_{"background-probe"};
  const fs::path& root = home_.root();
  std::vector<std::pair<std::string, std::string>> extra_env;
};

// Answers only (events dropped), in order.
std::vector<Json> answers_of(const std::vector<std::string>& lines) {
  std::vector<Json> out;
  for (const auto& line : lines) {
    Json value = Json::parse(line);
    if (!value.contains("event")) out.push_back(std::move(value));
  }
  return out;
}

// The complement of answers_of: a line with an "event" key lands here, any other line there, so no
// line is lost or counted twice. The order of output is kept.
std::vector<Json> events_of(const std::vector<std::string>& lines) {
  std::vector<Json> out;
  for (const auto& line : lines) {
    Json value = Json::parse(line);
    if (value.contains("event")) out.push_back(std::move(value));
  }
  return out;
}

// Two good imports and three refused ones in one run, then a second run on the same home for the
// address and the clearing.
TEST(CustomBackgroundProbe, ImportThenAddressThenClear) {
  Home h;
  // The text is 21 bytes: the escaped byte 0x89, then 20 characters from "PNG" to "bytes". The
  // escape ends at P, which is no hex digit. The totalBytes and bytesCopied values expected below
  // depend on this length.
  write_text(h.root / "src" / "wall.png", "\x89PNG fake image bytes");
  // Has .png in the middle of its name but ends in .txt, so it shows that only the last extension
  // counts.
  write_text(h.root / "src" / "x.png.txt", "x");
  // Longer than the 128 characters that come back in the events, so the cut is visible. The blank
  // id of the first request comes back as "desktop".
  const std::string job(200, 'k');
  const auto lines = h.run({
      call("import_custom_background", {{"sourcePath", (h.root / "src" / "wall.png").string()}, {"jobId", "   "}}),
      call("import_custom_background", {{"sourcePath", (h.root / "src" / "wall.png").string()}, {"jobId", job}}),
      call("import_custom_background", {{"sourcePath", (h.root / "src" / "x.png.txt").string()}}),
      call("import_custom_background", {{"sourcePath", (h.root / "src" / "wall.png").string() + '\0'}}),
      call("import_custom_background", {{"sourcePath", (h.root / "src").string()}}),
  });
  const auto answers = answers_of(lines);
  ASSERT_EQ(answers.size(), 5u);
  const std::string first = answers[0].at("ok").at("path");
  const std::string second = answers[1].at("ok").at("path");
  EXPECT_EQ(answers[1].at("ok"), (Json{{"media_type", "image"}, {"path", second}}));
  EXPECT_EQ(fs::path(second).parent_path(), h.background_folder());
  EXPECT_TRUE(std::regex_match(fs::path(second).filename().string(), std::regex("background-[0-9]+\\.png")));
  // The second import replaced the first: its file is gone although nothing was cleared in
  // between.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(read_text(second), "\x89PNG fake image bytes");
  EXPECT_EQ(answers[2], (Json{{"error", "Unsupported background format"}}));
  EXPECT_EQ(answers[3], (Json{{"error", "Invalid background file"}}));
  EXPECT_EQ(answers[4], (Json{{"error", "Background must be a file"}}));

  const auto events = events_of(lines);
  // Five events for each of the two successful imports. The three refused requests add none, so
  // indexes 0 to 4 belong to the first import and 5 to 9 to the second.
  ASSERT_EQ(events.size(), 10u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].at("event"), "custom-background-import-progress");
    EXPECT_EQ(events[i].at("target"), nullptr);
    EXPECT_EQ(events[i].at("payload").at("jobId"), i < 5 ? "desktop" : std::string(128, 'k'));
  }
  // At the start the size is already known but nothing has been copied, so bytesCopied is null and
  // not 0.
  EXPECT_EQ(events[0].at("payload"), (Json{{"jobId", "desktop"}, {"phase", "prepare"}, {"percent", 0.0},
                                           {"mediaType", "image"}, {"bytesCopied", nullptr}, {"totalBytes", 21}}));
  EXPECT_EQ(events[4].at("payload").at("phase"), "complete");
  EXPECT_EQ(events[4].at("payload").at("bytesCopied"), 21);

  // A later run of the program: the stored path still resolves, then is cleared.
  write_text(h.background_folder() / "notes.txt", "x");
  fs::create_directories(h.root / "elsewhere");
  // Right file name, wrong folder; notes.txt above is the opposite case. Each must be refused with
  // its own message, so both the name and the place of a path are checked.
  write_text(h.root / "elsewhere" / fs::path(second).filename(), "x");
  const auto later = answers_of(h.run({
      call("get_custom_background_media_url", {{"path", second}}),
      call("get_custom_background_media_url", {{"path", second}}),
      call("get_custom_background_media_url", {{"path", (h.background_folder() / "notes.txt").string()}}),
      call("get_custom_background_media_url", {{"path", (h.root / "elsewhere" / fs::path(second).filename()).string()}}),
      call("clear_custom_background"),
      call("get_custom_background_media_url", {{"path", second}}),
      call("clear_custom_background"),
      call("log_custom_background_event", {{"event", "media-error:decode failed"}}),
  }));
  ASSERT_EQ(later.size(), 8u);
  const std::string url = later[0].at("ok");
  std::smatch match;
  // Asserted, not just expected, because the capture group read below exists only after a match.
  // The address carries 32 hex digits and then the stored file's name.
  ASSERT_TRUE(std::regex_match(url, match, std::regex("http://127\\.0\\.0\\.1:[0-9]+/custom-background/"
                                                      "[0-9a-f]{32}/(background-[0-9]+\\.png)")))
      << url;
  EXPECT_EQ(match[1].str(), fs::path(second).filename().string());
  // Asking twice in one process gives the same address, so a page may ask again without losing the
  // one it already uses.
  EXPECT_EQ(later[1].at("ok"), url);
  EXPECT_EQ(later[2], (Json{{"error", "Invalid imported background file"}}));
  EXPECT_EQ(later[3], (Json{{"error", "Custom background path is not permitted"}}));
  EXPECT_EQ(later[4], (Json{{"ok", nullptr}}));
  // Clearing removes the whole folder, including notes.txt, which no import created.
  EXPECT_FALSE(fs::exists(h.background_folder()));
  // A stored path whose file is gone answers null, not an error, and clearing a second time
  // succeeds as well.
  EXPECT_EQ(later[5], (Json{{"ok", nullptr}}));
  EXPECT_EQ(later[6], (Json{{"ok", nullptr}}));
  EXPECT_EQ(later[7], (Json{{"ok", nullptr}}));
}

// Converts a generated clip with the installed ffmpeg, then repeats the import with a script that
// fails, to see that the first result survives. It needs /usr/bin/ffmpeg and /usr/bin/ffprobe on
// the machine.
TEST(CustomBackgroundProbe, VideoThroughTheRealFfmpegAndAFailingOne) {
  Home h;
  const fs::path clip = h.root / "src" / "clip.mov";
  os::SpawnOptions make;
  make.program = "/usr/bin/ffmpeg";
  // One second of 64x48 picture in MPEG-4 with an AAC sound track. Neither the codec nor the sound
  // may appear in the stored file, so an unconverted copy would fail the ffprobe check.
  make.args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
               "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4",
               "-c:a", "aac", clip.string()};
  auto made = os::run_with_deadline(std::move(make), std::chrono::seconds(60));
  ASSERT_TRUE(made && made->status && made->status->success());

  h.extra_env.emplace_back("PLOVARIX_FFMPEG_PATH", "/usr/bin/ffmpeg");
  const auto lines = h.run({call("import_custom_background", {{"sourcePath", clip.string()}, {"jobId", "v"}})});
  const auto answers = answers_of(lines);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  EXPECT_EQ(answers[0].at("ok").at("media_type"), "video");
  const std::string stored = answers[0].at("ok").at("path");
  EXPECT_TRUE(stored.ends_with(".mp4"));
  std::vector<std::string> phases;
  for (const auto& e : events_of(lines)) phases.push_back(e.at("payload").at("phase"));
  // Guards the begin() + 3 and back() below. The phases between "converting" and "complete" are
  // left open.
  ASSERT_GE(phases.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + 3),
            (std::vector<std::string>{"prepare", "probing", "converting"}));
  EXPECT_EQ(phases.back(), "complete");

  os::SpawnOptions probe;
  probe.program = "/usr/bin/ffprobe";
  probe.args = {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", stored};
  auto streams = os::run_with_deadline(std::move(probe), std::chrono::seconds(30));
  ASSERT_TRUE(streams);
  // ffprobe prints one line per stream, so this single line means H.264 video and no sound stream.
  EXPECT_EQ(streams->stdout_bytes, "h264,video\n");

  // An ffmpeg that fails without a word.
  const fs::path fake = h.root / "bin" / "ffmpeg";
  // Answers -version like a working ffmpeg but exits 1 without output for any other call. The
  // import therefore gets past the version question, and the error has to use its general sentence
  // as there is no text from ffmpeg to quote.
  write_text(fake, "#!/bin/sh\nif [ \"$1\" = -version ]; then echo 'ffmpeg version 6.0-fake'; exit 0; fi\nexit 1\n");
  ::chmod(fake.c_str(), 0755);
  // Assigned, not appended: the list would otherwise hold PLOVARIX_FFMPEG_PATH twice, with the
  // real ffmpeg still first.
  h.extra_env = {{"PLOVARIX_FFMPEG_PATH", fake.string()}};
  const auto failed = h.run({call("import_custom_background", {{"sourcePath", clip.string()}})});
  const auto failed_answers = answers_of(failed);
  ASSERT_EQ(failed_answers.size(), 1u);
  EXPECT_EQ(failed_answers[0],
            (Json{{"error", "Cannot convert background video to H.264: FFmpeg could not convert this video."}}));
  EXPECT_EQ(events_of(failed).back().at("payload").at("phase"), "error");
  // The earlier background stays, and no temporary file is left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(h.background_folder())) names.push_back(entry.path().string());
  EXPECT_EQ(names, std::vector<std::string>{stored});
}

// The address is served by this process while the probe library lives.
TEST(CustomBackgroundProbe, AddressIsServedToCurl) {
  Home h;
  // The bytes repeat every 253, which no power of two is a multiple of, so a block sent from a
  // wrong power-of-two offset would not match. The content is no real GIF; image/gif in the reply
  // follows from the name.
  std::string image(70000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 253);
  write_text(h.root / "src" / "big.gif", image);

  // Declared before the probe that writes to it, as is h, whose Env is passed by pointer. Locals
  // are destroyed in reverse order, so both outlive the probe.
  std::ostringstream out;
  ipc_probe::ProbeOptions options;
  options.env = &h.env();
  ipc_probe::Probe probe(out, std::move(options));
  probe.handle_line(call("import_custom_background", {{"sourcePath", (h.root / "src" / "big.gif").string()}}));
  std::istringstream lines(out.str());
  std::string path;
  // The import prints progress events as well as its answer; only the line with "ok" carries the
  // path.
  for (std::string line; std::getline(lines, line);) {
    Json value = Json::parse(line);
    if (value.contains("ok")) path = value.at("ok").at("path");
  }
  ASSERT_FALSE(path.empty()) << out.str();
  // Emptied so that the next output is a single JSON value, which the parse of the whole buffer
  // below requires.
  out.str("");
  probe.handle_line(call("get_custom_background_media_url", {{"path", path}}));
  const std::string url = Json::parse(out.str()).at("ok");

  const auto fetch = [&](const std::vector<std::string>& extra) {
    os::SpawnOptions options;
    options.program = "/usr/bin/curl";
    // -i puts the status line and headers in front of the body, where the checks look for them.
    // The proxy is bypassed for the local address, and curl's limit of 20 seconds runs out before
    // the 30 second deadline. A failed run gives an empty string, which fails the expectations.
    options.args = {"-s", "-i", "--noproxy", "*", "--max-time", "20"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.args.push_back(url);
    auto run = os::run_with_deadline(std::move(options), std::chrono::seconds(30));
    return run ? run->stdout_bytes : std::string();
  };
  const std::string whole = fetch({});
  EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 70000\r\n")) << whole;
  EXPECT_TRUE(whole.ends_with("\r\n\r\n" + image));
  // An open range: from 69990 to the last byte, 69999, is 10 bytes. They hold the values 162 to
  // 171, since 69990 % 253 is 162.
  const std::string part = fetch({"-H", "Range: bytes=69990-"});
  EXPECT_NE(part.find("Content-Range: bytes 69990-69999/70000\r\n"), std::string::npos);
  EXPECT_TRUE(part.ends_with(image.substr(69990)));

  out.str("");
  probe.handle_line(call("clear_custom_background"));
  EXPECT_EQ(out.str(), "{\"ok\":null}\n");
  // The server still listens after the clearing, so the old address gets a 404 and not a refused
  // connection.
  EXPECT_TRUE(fetch({}).starts_with("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n"));
}

}  // namespace

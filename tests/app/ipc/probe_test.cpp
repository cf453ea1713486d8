// The ipc-probe program and its library entry.
#include "probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ipc/body_types.h"
#include "app/ipc/dispatcher.h"
#include "os/process.h"
#include "catalogue.h"
#include "harness.h"

// Tests the probe at two levels: as a separate program fed a file of JSON lines, and as a library
// object writing to a string stream. The program tests build their input, pass it to
// run_probe_program and compare the output line by line, so they depend on answers keeping the
// order of the requests. The library test swaps in its own invoke handler to show where events
// fall among the answers.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A final newline adds no empty entry, and empty text gives an empty list, so the size is the
// number of lines printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the probe program on `input` in a home of its own; its standard output.
std::string run_probe_program(const std::string& input) {
  const fs::path dir = ipc_test::suite_home().tmp() / "probe-run";
  // The folder has a fixed name, so files and home state from an earlier run are removed first.
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  { std::ofstream(dir / "in.jsonl") << input; }
  // Input and output are redirected to files rather than pipes, so neither side can block on a
  // full pipe while the parent just waits.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (dir / "in.jsonl").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program = std::string(PLOVARIX_BINARY_DIR) + "/ipc-probe";
  const std::string home = "HOME=" + (dir / "home").string();
  const std::string data = "XDG_DATA_HOME=" + (dir / "home/.local/share").string();
  const std::string tmp = "TMPDIR=" + dir.string();
  // posix_spawn needs both arrays to end with a null pointer. The strings above own the text the
  // arrays point to and must stay alive until the spawn.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  // The child gets these three variables and nothing else, so the caller's PATH, real home and
  // other settings cannot affect the answers.
  std::vector<char*> envp{const_cast<char*>(home.c_str()), const_cast<char*>(data.c_str()),
                          const_cast<char*>(tmp.c_str()), nullptr};
  pid_t pid = 0;
  // The checks here are EXPECT because a fatal ASSERT can only be used in a function returning
  // void.
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The output is read only after the program has ended; before that the file could be incomplete.
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream out(dir / "out.jsonl");
  return std::string((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
}

TEST(ProbeProgram, HelpPrintsTheLineFormats) {
  os::SpawnOptions options;
  options.program = std::string(PLOVARIX_BINARY_DIR) + "/ipc-probe";
  options.args = {"--help"};
  // The deadline keeps a probe that ignores --help and waits for input from hanging the test run.
  auto ran = os::run_with_deadline(options, std::chrono::seconds(20));
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status);
  EXPECT_EQ(ran->status->code, 0);
  // Each format is looked for as a substring, so the help text around it can change freely.
  for (const char* text : {R"({"window":"main","command":"exists_path","args":{"path":"/tmp"}})", R"("body":"<base64>")",
                           R"({"ok":VALUE})", R"({"error":"TEXT"})", R"({"bytes":"<base64>"})",
                           R"({"event":NAME,"target":LABEL-or-null,"payload":VALUE})"}) {
    EXPECT_NE(ran->stdout_bytes.find(text), std::string::npos) << text << "\n" << ran->stdout_bytes;
  }
}

TEST(ProbeProgram, AnswersEachLineInOrder) {
  const fs::path dir = ipc_test::suite_home().tmp() / "probe-files";
  fs::create_directories(dir);
  { std::ofstream(dir / "a.txt") << "hi"; }
  const std::string input =
      "{\"window\":\"main\",\"command\":\"exists_path\",\"args\":{\"path\":\"" + (dir / "a.txt").string() + "\"}}\n" +
      "{\"window\":\"main\",\"command\":\"exists_path\",\"args\":{\"path\":\"" + (dir / "none").string() + "\"}}\n" +
      "\n"
      "{\"window\":\"main\",\"command\":\"get_autostart\",\"args\":{}}\n"
      "{\"window\":\"main\",\"command\":\"read_file_bytes\",\"args\":{\"path\":\"" +
      (dir / "a.txt").string() + "\"}}\n" +
      "{\"window\":\"main\",\"command\":\"exists_path\",\"args\":{}}\n"
      "{\"window\":\"main\",\"command\":\"write_unique_file_binary\",\"body\":\"AAE=\",\"headers\":{}}\n"
      "{\"window\":\"main\",\"command\":\"no_such_command\"}\n"
      "{\"window\":\"main\",\"command\":\"cancel_convert\",\"body\":\"not base64!\"}\n"
      "not json\n";
  const auto lines = lines_of(run_probe_program(input));
  // Ten lines go in and nine answers come out: the blank line is skipped without an answer.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], R"({"ok":true})");
  EXPECT_EQ(lines[1], R"({"ok":false})");
  EXPECT_EQ(lines[2], R"({"ok":{"supported":true,"enabled":false}})");
  // Raw bytes come back under "bytes" rather than "ok"; the file's text "hi" is aGk= in Base64.
  EXPECT_EQ(lines[3], R"({"bytes":"aGk="})");
  EXPECT_EQ(
      lines[4],
      R"({"error":"invalid args `path` for command `exists_path`: command exists_path missing required key path"})");
  // The body decodes to the bytes 0 and 1, so it is the empty headers that make the command fail.
  EXPECT_EQ(lines[5], R"({"error":"Missing output metadata"})");
  EXPECT_EQ(lines[6], R"({"error":"Command no_such_command not found"})");
  // The probe refuses a bad body itself, before cancel_convert runs, and marks such errors with
  // its own prefix.
  EXPECT_EQ(lines[7], R"({"error":"probe: \"body\" must be Base64 text"})");
  // The first letter could begin null, so the parser only gives up at the "o" in column 2.
  EXPECT_EQ(lines[8], R"({"error":"probe: expected ident at line 1 column 2"})");
}

TEST(ProbeProgram, ReadsClipboardHistoryRequestsBeforeAdmittingThem) {
  // The number in the detail case is 2^63, one past the largest i64. In the array form the first
  // element names the action and is not counted, so ["detail"] has length 0 and ["note",5,"x",7]
  // has length 3.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"action":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"({})", "missing field `action`"},
      {R"({"action":"note","id":1,"reason":"x"})", "unknown field `reason`, expected `id` or `note`"},
      {R"({"action":"delete","ids":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"action":"detail","id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["detail"])", "invalid length 0, expected struct variant Request::Detail with 1 element"},
      {R"(["status",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["note",5,"x",7])", "invalid length 3, expected 2 elements in sequence"},
  };
  std::string input;
  for (const auto& [request, message] : cases)
    input += std::string(R"({"window":"screenshot-viewer-3","command":"clipboard_history","args":{"request":)") +
             request + "}}\n";
  // A well-formed request from the same window is denied, so the parse errors above can only
  // appear if the request is read before the window is judged.
  input += R"({"window":"screenshot-viewer-3","command":"clipboard_history","args":{"request":{"action":"status"}}})"
           "\n";
  input += R"({"window":"screenshot-history","command":"clipboard_history","args":{"request":{"action":"restart"}}})"
           "\n";
  const auto lines = lines_of(run_probe_program(input));
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  const std::string prefix = "invalid args `request` for command `clipboard_history`: ";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const payload::Json expected{{"error", prefix + cases[i].second}};
    EXPECT_EQ(lines[i], expected.dump());
  }
  EXPECT_EQ(lines[std::size(cases)], R"({"error":"clipboard:window-denied"})");
  EXPECT_EQ(lines[std::size(cases) + 1], R"({"error":"clipboard:window-denied"})");
}

// A command still waiting for its body that needs no argument; none when every
// such command has landed.
std::optional<std::string> not_built_without_arguments() {
  // Takes names in the dispatcher's order and returns the first that qualifies; a name with no
  // catalogue entry is passed over.
  for (const auto& name : app::ipc::not_built_commands()) {
    for (const auto& c : catalogue::commands()) {
      if (c.name != name) continue;
      // The app, window and state kinds do not count as arguments a caller must send, and an opt<
      // kind may be left out. A command with just an app and an opt< argument therefore qualifies,
      // while one plain string argument rules it out.
      const bool needs_payload = std::any_of(c.args.begin(), c.args.end(), [](const catalogue::Arg& a) {
        return a.kind != "app" && a.kind != "window" && !a.kind.starts_with("state:") && !a.kind.starts_with("opt<");
      });
      if (!needs_payload) return name;
    }
  }
  return std::nullopt;
}

// A command answers through the probe program; one without its body yet (none
// is left now) answers that it is not built.
TEST(ProbeProgram, AnswersExistsPathAndACommandNotBuiltYet) {
  const auto waiting = not_built_without_arguments();
  const fs::path dir = ipc_test::suite_home().tmp() / "probe-not-built";
  fs::create_directories(dir);
  std::string input = "{\"window\":\"main\",\"command\":\"exists_path\",\"args\":{\"path\":\"" + dir.string() + "\"}}\n";
  if (waiting) input += "{\"window\":\"main\",\"command\":\"" + *waiting + "\"}\n";
  const auto lines = lines_of(run_probe_program(input));
  // The expected count follows the input: two answers when a waiting command was added, otherwise
  // only the one for exists_path.
  ASSERT_EQ(lines.size(), waiting ? 2u : 1u);
  EXPECT_EQ(lines[0], R"({"ok":true})");
  if (waiting) EXPECT_EQ(lines[1], "{\"error\":\"Command " + *waiting + " is not built yet\"}");
}

TEST(ProbeLibrary, PrintsEventsOfACallBeforeItsAnswer) {
  std::ostringstream out;
  ipc_probe::Probe probe(out);
  // A handler that emits while it runs, then hands over to the real dispatcher.
  auto app = &probe.app();
  // Replaces the app's handler, so both lines below pass through it. The emit results are dropped
  // because the printed lines already show whether the events arrived.
  probe.app().set_invoke_handler([app](shell::InvokeRequest request) {
    base::ignore_result(app->emit("convert-progress", R"({"current":1})"), "the probe reads the events it got");
    base::ignore_result(app->emit_to("main", "screenshot-preferences-changed", "null"),
                        "the probe reads the events it got");
    return app::ipc::dispatch_ipc_command(std::move(request));
  });
  probe.handle_line(R"({"window":"main","command":"cancel_convert"})");
  probe.handle_line(R"({"window":"screenshot-history","command":"exists_path","args":{"path":"/"}})");
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"({"event":"convert-progress","target":null,"payload":{"current":1}})");
  EXPECT_EQ(lines[1], R"({"event":"screenshot-preferences-changed","target":"main","payload":null})");
  EXPECT_EQ(lines[2], R"({"ok":null})");
  EXPECT_EQ(lines[5], R"({"ok":true})");
  // Once a line naming this window has been handled, the app must know a window with that label.
  EXPECT_NE(probe.app().get_window("screenshot-history"), nullptr);
}

}  // namespace

#include "probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <thread>

#include "app/ipc/dispatcher.h"
#include "app/ipc/managed_states.h"
#include "shell/main_thread.h"
#include "payload/base64.h"
#include "payload/read.h"
#include "payload/write.h"

namespace ipc_probe {
namespace {

constexpr std::streamsize kReadBlockBytes = 1 << 20;

struct Call {
  std::string window;
  std::string command;
  shell::InvokePayload payload;
  shell::Headers headers;
};

std::string error_line(std::string_view text) {
  std::string line = "{\"error\":";
  payload::write_string(line, text);
  line += '}';
  return line;
}

// A member's JSON value, for the small members of a line.
base::Result<std::optional<payload::Json>> small_member(const payload::JsonBody& line, std::string_view key) {
  const auto text = line.member(key);
  if (!text) return std::optional<payload::Json>();
  auto value = payload::parse_json(*text);
  if (!value) return base::fail("probe: " + value.error());
  return std::optional<payload::Json>(std::move(*value));
}

// The line is indexed, not parsed into a value, and its "args" become the
// call's body inside the line's own buffer: a large argument (a byte array
// of many megabytes) is held once, as it is on the shell's road.
base::Result<Call> parse_call(std::vector<std::uint8_t> text) {
  auto line = payload::JsonBody::index(std::move(text));
  if (!line) return base::fail("probe: " + line.error().text);
  const auto first = line->text().find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || line->text()[first] != '{') {
    return base::fail("probe: a line must be a JSON object");
  }
  Call call;
  call.window = "main";
  auto window = small_member(*line, "window");
  if (!window) return std::unexpected(window.error());
  if (*window) {
    if (!(*window)->is_string()) return base::fail("probe: \"window\" must be a string");
    call.window = (*window)->get<std::string>();
  }
  auto command = small_member(*line, "command");
  if (!command) return std::unexpected(command.error());
  if (!*command || !(*command)->is_string()) return base::fail("probe: \"command\" must be a string");
  call.command = (*command)->get<std::string>();
  auto headers = small_member(*line, "headers");
  if (!headers) return std::unexpected(headers.error());
  if (*headers) {
    if (!(*headers)->is_object()) return base::fail("probe: \"headers\" must be an object of strings");
    for (const auto& [name, value] : (*headers)->items()) {
      if (!value.is_string()) return base::fail("probe: \"headers\" must be an object of strings");
      call.headers.set(name, value.get<std::string>());
    }
  }
  const bool has_args = line->member("args").has_value();
  if (line->member("body")) {
    if (has_args) return base::fail("probe: a line has either \"args\" or \"body\"");
    auto body = payload::from_text<std::string>(*line->member("body"));
    if (!body) return base::fail("probe: \"body\" must be Base64 text");
    auto bytes = payload::decode_base64_standard(*body);
    if (!bytes) return base::fail("probe: \"body\" must be Base64 text");
    call.payload = std::move(*bytes);
  } else if (has_args) {
    // Arguments reach the commands as body text, as the shell hands them over.
    call.payload = std::move(*std::move(*line).take_member("args"));
  } else {
    call.payload = payload::Json::object();
  }
  return call;
}

}  // namespace

std::string answer_line(const shell::InvokeResponse& response) {
  if (const auto* json = std::get_if<shell::JsonAnswer>(&response)) return "{\"ok\":" + json->text + "}";
  if (const auto* bytes = std::get_if<shell::BytesAnswer>(&response)) {
    return "{\"bytes\":\"" + payload::encode_base64_standard(bytes->bytes) + "\"}";
  }
  return error_line(std::get<shell::ErrorAnswer>(response).message);
}

std::string event_line(const shell::RecordedEvent& event) {
  std::string line = "{\"event\":";
  payload::write_string(line, event.name);
  line += ",\"target\":";
  if (event.target) {
    payload::write_string(line, *event.target);
  } else {
    line += "null";
  }
  line += ",\"payload\":";
  line += event.payload_json.empty() ? "null" : event.payload_json;
  line += '}';
  return line;
}

Probe::Probe(std::ostream& out, ProbeOptions options) : out_(out) {
  shell::HeadlessOptions headless;
  headless.runtime = options.runtime;
  headless.env = options.env;
  if (!options.monitors.empty()) headless.monitors = options.monitors;
  app_ = shell::HeadlessApp::create(std::move(headless));
  app::ipc::register_managed_states(app_->states(), app_->env());
  app::services::ToolServicesOptions services;
  if (options.configure_services) options.configure_services(services);
  app::services::install_tool_services(*app_,
                                       std::make_shared<app::services::ToolServices>(app_->env(), std::move(services)));
  app_->set_invoke_handler(app::ipc::dispatch_ipc_command);
  app_->set_event_sink([this](const shell::RecordedEvent& event) { write_line(event_line(event)); });
  app_->create_window("main");
}

Probe::~Probe() {
  app_->set_event_sink(nullptr);
  app_->stop_main_loop();
  // A delayed task holds the app while it runs; the Env borrowed from the
  // caller must outlive every such use, so wait for the last holder.
  std::weak_ptr<shell::HeadlessApp> left = app_;
  app_.reset();
  while (!left.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Probe::write_line(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  out_ << line << '\n';
  out_.flush();
}

void Probe::handle_line(std::string_view line) { handle_line(std::vector<std::uint8_t>(line.begin(), line.end())); }

void Probe::handle_line(std::vector<std::uint8_t> line) {
  const std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto call = parse_call(std::move(line));
  if (!call) {
    write_line(error_line(call.error()));
    return;
  }
  auto response =
      app_->invoke(call->window, std::move(call->command), std::move(call->payload), std::move(call->headers));
  write_line(answer_line(response));
}

int Probe::run(std::istream& in) {
  // Lines are taken from the stream's buffer a block at a time (what one
  // read brought, so a line typed into a pipe is answered at once) and
  // cut at newlines by memchr; each becomes the buffer of its call's body.
  std::streambuf& input = *in.rdbuf();
  std::vector<char> block(kReadBlockBytes);
  std::vector<std::uint8_t> line;
  bool open_line = false;
  for (;;) {
    const int first = input.sbumpc();
    if (first == std::char_traits<char>::eof()) break;
    block[0] = static_cast<char>(first);
    const std::streamsize waiting = std::min<std::streamsize>(input.in_avail(), kReadBlockBytes - 1);
    const std::size_t count = 1 + static_cast<std::size_t>(waiting > 0 ? input.sgetn(block.data() + 1, waiting) : 0);
    const char* at = block.data();
    const char* const end = at + count;
    while (at < end) {
      const auto* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      line.insert(line.end(), reinterpret_cast<const std::uint8_t*>(at),
                  reinterpret_cast<const std::uint8_t*>(newline ? newline : end));
      open_line = true;
      if (!newline) break;
      handle_line(std::move(line));
      line = {};
      open_line = false;
      at = newline + 1;
    }
  }
  if (open_line) handle_line(std::move(line));
  // What the program would have done on an exit request (an elevated
  // relaunch asks for one), for tests that read the standard error.
  // The request reaches the main thread as a task: let queued tasks run first.
  base::ignore_result(shell::run_on_main_thread(*app_, [] { return true; }), "only waits for the queue");
  for (const auto& code : app_->exit_requests()) {
    if (code) std::fprintf(stderr, "ipc-probe: exit requested with code %d\n", *code);
  }
  return 0;
}

}  // namespace ipc_probe

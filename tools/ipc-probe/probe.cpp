#include "probe.h"

#include <chrono>
#include <istream>
#include <ostream>
#include <thread>

#include "app/ipc/dispatcher.h"
#include "app/ipc/managed_states.h"
#include "payload/base64.h"
#include "payload/read.h"
#include "payload/write.h"

namespace ipc_probe {
namespace {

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

base::Result<Call> parse_call(std::string_view line) {
  auto parsed = payload::parse_json(line);
  if (!parsed) return base::fail("probe: " + parsed.error());
  const payload::Json& input = *parsed;
  if (!input.is_object()) return base::fail("probe: a line must be a JSON object");
  Call call;
  call.window = "main";
  if (auto it = input.find("window"); it != input.end()) {
    if (!it->is_string()) return base::fail("probe: \"window\" must be a string");
    call.window = it->get<std::string>();
  }
  auto command = input.find("command");
  if (command == input.end() || !command->is_string()) return base::fail("probe: \"command\" must be a string");
  call.command = command->get<std::string>();
  if (auto body = input.find("body"); body != input.end()) {
    if (input.contains("args")) return base::fail("probe: a line has either \"args\" or \"body\"");
    if (!body->is_string()) return base::fail("probe: \"body\" must be Base64 text");
    auto bytes = payload::decode_base64_standard(body->get_ref<const std::string&>());
    if (!bytes) return base::fail("probe: \"body\" must be Base64 text");
    call.payload = std::move(*bytes);
  } else if (auto args = input.find("args"); args != input.end()) {
    // Arguments reach the commands as body text, as the shell hands them over.
    call.payload = std::move(*payload::JsonBody::index(payload::to_json(*args)));
  } else {
    call.payload = payload::Json::object();
  }
  if (auto headers = input.find("headers"); headers != input.end()) {
    if (!headers->is_object()) return base::fail("probe: \"headers\" must be an object of strings");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return base::fail("probe: \"headers\" must be an object of strings");
      call.headers.set(name, value.get<std::string>());
    }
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

void Probe::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto call = parse_call(line);
  if (!call) {
    write_line(error_line(call.error()));
    return;
  }
  auto response =
      app_->invoke(call->window, std::move(call->command), std::move(call->payload), std::move(call->headers));
  write_line(answer_line(response));
}

int Probe::run(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) handle_line(line);
  return 0;
}

}  // namespace ipc_probe

// A stand-in for the offline translation server, for tests only (never
// shipped): it takes exactly the server's command line, reads its bearer
// token from MT_API_TOKEN (and never writes it anywhere), serves POST
// /translate/batch on 127.0.0.1 and answers one result per text: a small
// fixed table, other English texts marked "〔译〕", other Chinese texts
// marked "[en] ". Switches read from its environment let a test choose how
// it misbehaves:
//   PLOVARIX_STANDIN_LISTEN_DELAY_MS  listen only after this delay
//   PLOVARIX_STANDIN_NEVER_LISTEN     never listen (runs until killed)
//   PLOVARIX_STANDIN_EXIT_BEFORE_LISTEN  exit when the delay is over
//   PLOVARIX_STANDIN_STATUS           answer every request with this status
//   PLOVARIX_STANDIN_WRONG_TOKEN      expect another token (every request is 401)
//   PLOVARIX_STANDIN_RESULT_COUNT     answer this many results
//   PLOVARIX_STANDIN_RESULT_BYTES     make the first result this many bytes
//   PLOVARIX_STANDIN_REPLY_BYTES      pad the reply with blanks to this size
//   PLOVARIX_STANDIN_FORM             "array": an array holding the results array; "extra": keys beside "results"
//   PLOVARIX_STANDIN_PAUSE_MS         wait this long before answering
//   PLOVARIX_STANDIN_EXIT_AFTER       exit after answering this many requests
//   PLOVARIX_STANDIN_LOG              write what it saw to this file (JSON)
//   PLOVARIX_STANDIN_REQUESTS         append each accepted request's body to this file, one JSON line each
//   PLOVARIX_STANDIN_ECHO             answer every text unchanged (an engine that translates nothing)
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

long number(const char* name, long fallback) {
  auto value = variable(name);
  return value ? std::strtol(value->c_str(), nullptr, 10) : fallback;
}

bool holds_han(const std::string& text) {
  // Any three-byte UTF-8 sequence starting E3 to E9 lies in U+3000 to U+9FFF.
  for (unsigned char c : text) {
    if (c >= 0xE3 && c <= 0xE9) return true;
  }
  return false;
}

std::string translate(const std::string& from, const std::string& text) {
  static const std::map<std::string, std::string> en_to_zh{{"Hello, world.", "你好，世界。"}};
  static const std::map<std::string, std::string> zh_to_en{{"你好，世界。", "Hello, world."}};
  if (from == "en") {
    if (auto found = en_to_zh.find(text); found != en_to_zh.end()) return found->second;
    return holds_han(text) ? text : "〔译〕" + text;
  }
  if (auto found = zh_to_en.find(text); found != zh_to_en.end()) return found->second;
  return "[en] " + text;
}

void write_log(const std::vector<std::string>& argv) {
  auto path = variable("PLOVARIX_STANDIN_LOG");
  if (!path) return;
  Json env = Json::object();
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    const std::string name = text.substr(0, equals);
    // Names only, and the values of the server's own switches, never the token.
    if (name == "MT_API_TOKEN") {
      env[name] = "<redacted>";
    } else if (name.starts_with("MT_")) {
      env[name] = equals == std::string::npos ? "" : text.substr(equals + 1);
    } else {
      env[name] = nullptr;
    }
  }
  Json stdio = Json::array();
  for (int fd = 0; fd < 3; ++fd) {
    std::error_code error;
    stdio.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string());
  }
  const Json log = {{"argv", argv}, {"cwd", fs::current_path().string()}, {"env", env}, {"stdio", stdio},
                    {"pid", ::getpid()}, {"pgid", ::getpgrp()}};
  std::ofstream(*path + ".tmp") << log.dump();
  fs::rename(*path + ".tmp", *path);
}

// The command line exactly as the program passes it: the port, the two folders.
struct CommandLine {
  int port = 0;
  fs::path config_dir;
  fs::path model_dir;
};

std::optional<CommandLine> read_command_line(const std::vector<std::string>& args) {
  const std::vector<std::string> fixed{"--host",  "127.0.0.1", "--port", "",  "--offline", "--no-ui",
                                       "--no-check-update", "--worker-idle-timeout", "60", "--workers-per-language",
                                       "1", "--cache-size", "0", "--config-dir", "", "--model-dir", ""};
  if (args.size() != fixed.size()) return std::nullopt;
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    if (!fixed[i].empty() && args[i] != fixed[i]) return std::nullopt;
  }
  CommandLine line;
  char* end = nullptr;
  const long port = std::strtol(args[3].c_str(), &end, 10);
  if (args[3].empty() || *end != '\0' || port < 1 || port > 65535) return std::nullopt;
  line.port = static_cast<int>(port);
  line.config_dir = args[14];
  line.model_dir = args[16];
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  write_log(args);
  const auto line = read_command_line(args);
  if (!line) return 2;
  if (!fs::is_regular_file(line->config_dir / "records.json") || !fs::is_directory(line->model_dir / "en_zh-Hans") ||
      !fs::is_directory(line->model_dir / "zh-Hans_en")) {
    return 1;
  }
  std::string token = variable("MT_API_TOKEN").value_or("");
  if (token.empty()) return 1;
  if (variable("PLOVARIX_STANDIN_WRONG_TOKEN")) token += "-other";

  std::this_thread::sleep_for(std::chrono::milliseconds(number("PLOVARIX_STANDIN_LISTEN_DELAY_MS", 0)));
  if (variable("PLOVARIX_STANDIN_EXIT_BEFORE_LISTEN")) return 0;
  if (variable("PLOVARIX_STANDIN_NEVER_LISTEN")) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  httplib::Server server;
  std::atomic<long> answered{0};
  const long exit_after = number("PLOVARIX_STANDIN_EXIT_AFTER", 0);
  server.Post("/translate/batch", [&](const httplib::Request& request, httplib::Response& response) {
    const bool authorized = request.get_header_value("Authorization") == "Bearer " + token;
    Json body = Json::parse(request.body, nullptr, false);
    // Logged on arrival, so a test sees a request the server is still pausing on.
    if (auto requests = variable("PLOVARIX_STANDIN_REQUESTS"); requests && authorized) {
      static std::mutex log_mutex;
      std::lock_guard lock(log_mutex);
      std::ofstream(*requests, std::ios::app) << body.dump() << "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(number("PLOVARIX_STANDIN_PAUSE_MS", 0)));
    if (!authorized) {
      response.status = 401;
      response.set_content(R"({"error":"unauthorized"})", "application/json");
      return;
    }
    if (auto status = variable("PLOVARIX_STANDIN_STATUS")) {
      response.status = std::atoi(status->c_str());
      response.set_content(R"({"error":"forced"})", "application/json");
      return;
    }
    if (!body.is_object() || !body["texts"].is_array() || !body["from"].is_string()) {
      response.status = 400;
      return;
    }
    const bool echo = variable("PLOVARIX_STANDIN_ECHO").has_value();
    Json results = Json::array();
    for (const auto& text : body["texts"]) {
      results.push_back(echo ? text.get<std::string>() : translate(body["from"], text.get<std::string>()));
    }
    if (const long count = number("PLOVARIX_STANDIN_RESULT_COUNT", -1); count >= 0) {
      while (static_cast<long>(results.size()) < count) results.push_back(results.empty() ? "x" : results.back());
      while (static_cast<long>(results.size()) > count) results.erase(results.size() - 1);
    }
    if (variable("PLOVARIX_STANDIN_EMPTY_RESULT") && !results.empty()) results[0] = "";
    if (const long bytes = number("PLOVARIX_STANDIN_RESULT_BYTES", -1); bytes >= 0 && !results.empty()) {
      results[0] = std::string(static_cast<std::size_t>(bytes), 'x');
    }
    const std::string form = variable("PLOVARIX_STANDIN_FORM").value_or("");
    Json reply = form == "array" ? Json::array({results}) : Json{{"results", results}};
    if (form == "extra") reply["model"] = "stand-in";
    std::string text = reply.dump();
    if (const long bytes = number("PLOVARIX_STANDIN_REPLY_BYTES", -1); bytes > static_cast<long>(text.size())) {
      text.append(static_cast<std::size_t>(bytes) - text.size(), ' ');
    }
    response.set_content(text, "application/json");
    if (exit_after > 0 && ++answered >= exit_after) {
      std::thread([&server] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.stop();
      }).detach();
    }
  });
  return server.listen("127.0.0.1", line->port) ? 0 : 1;
}

#pragma once
// One IPC call from a page: the message, the one-shot resolver that answers
// it, and the access entries the shell resolved for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "payload/json.h"
#include "payload/json_body.h"

namespace payload {
struct CommandArgs;
}

namespace shell {

class AppHandle;
class Webview;

using Bytes = std::vector<std::uint8_t>;

// A JSON value (normally an object of camelCase arguments), a raw body, or a
// JSON body kept as its checked text, from which arguments are read directly.
using InvokePayload = std::variant<payload::Json, Bytes, payload::JsonBody>;

// The JSON arguments of a payload; none for raw bytes.
payload::CommandArgs command_args(const InvokePayload& payload);

// Request headers; names compare without regard to ASCII case.
class Headers {
 public:
  void set(std::string name, std::string value);
  const std::string* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct InvokeMessage {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Webview> webview;
  std::string command;
  InvokePayload payload;
  Headers headers;
};

struct JsonAnswer {
  std::string text;
};
struct BytesAnswer {
  Bytes bytes;
};
struct ErrorAnswer {
  std::string message;
};
using InvokeResponse = std::variant<JsonAnswer, BytesAnswer, ErrorAnswer>;

// Carries an answer back to the page.
using Responder = std::function<void(InvokeResponse)>;

// The answer slot of one call, shared by its resolver and the shell: the first
// answer is delivered, every later one is ignored.
class AnswerSlot {
 public:
  AnswerSlot(Responder responder, std::string command)
      : responder_(std::move(responder)), command_(std::move(command)) {}
  // False when the call was answered already.
  bool answer(InvokeResponse response);
  bool answered() const;
  const std::string& command() const { return command_; }

 private:
  mutable std::mutex mutex_;
  bool answered_ = false;
  Responder responder_;
  std::string command_;
};

// Answers one call exactly once. Dropping it unanswered rejects the call with
// an internal error, so the page is never left waiting.
class InvokeResolver {
 public:
  InvokeResolver() = default;
  explicit InvokeResolver(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
  InvokeResolver(InvokeResolver&& other) noexcept : slot_(std::move(other.slot_)) {}
  InvokeResolver& operator=(InvokeResolver&& other) noexcept;
  InvokeResolver(const InvokeResolver&) = delete;
  InvokeResolver& operator=(const InvokeResolver&) = delete;
  ~InvokeResolver();

  void resolve_json(std::string text);
  void resolve_bytes(Bytes bytes);
  void reject(std::string message);
  // Lets the call go without answering it; the shell answers it itself.
  void release_unanswered() { slot_.reset(); }
  bool answered() const { return slot_ && slot_->answered(); }

 private:
  void finish(InvokeResponse response);
  std::shared_ptr<AnswerSlot> slot_;
};

// "internal error: command `NAME` ended without an answer"
std::string dropped_call_text(std::string_view command);
// "Command NAME not found"
std::string command_not_found_text(std::string_view command);

struct InvokeRequest {
  InvokeMessage message;
  InvokeResolver resolver;
  std::vector<std::string> access;
};

// Takes a call over (true) or declines it (false, having released it unanswered).
using InvokeHandler = std::function<bool(InvokeRequest)>;

// Hands one call to the handler; a declined call is answered "Command NAME not found".
void deliver_invoke(const InvokeHandler& handler, InvokeMessage message, Responder responder,
                    std::vector<std::string> access = {});

}  // namespace shell

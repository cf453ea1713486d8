/*
 * Carries one page call from arrival to its single answer. deliver_invoke wraps the responder in a
 * slot shared with the resolver, hands the request to the handler, and answers a declined call
 * itself. Resolving, rejecting and dropping the resolver all end in that slot, whose mutex lets
 * just the first answer through.
 */
#include "shell/invoke.h"

#include "base/log.h"
#include "payload/command_args.h"

namespace shell {
namespace {

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void Headers::set(std::string name, std::string value) {
  for (auto& [n, v] : entries_) {
    if (equal_ascii_ci(n, name)) {
      // Replaces the value but keeps the first spelling of the name: setting "Accept" and then
      // "accept" leaves one entry, "Accept".
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

const std::string* Headers::find(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (equal_ascii_ci(n, name)) return &v;
  }
  return nullptr;
}

bool AnswerSlot::answer(InvokeResponse response) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    if (answered_) return false;
    answered_ = true;
    // The responder is moved out and called after the lock is released, so it may query the slot
    // itself.
    responder = std::move(responder_);
  }
  if (responder) responder(std::move(response));
  return true;
}

bool AnswerSlot::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

InvokeResolver& InvokeResolver::operator=(InvokeResolver&& other) noexcept {
  if (this != &other) {
    // The call held so far would lose its resolver here, so it is rejected before the new one is
    // taken over.
    if (slot_) slot_->answer(ErrorAnswer{dropped_call_text(slot_->command())});
    slot_ = std::move(other.slot_);
  }
  return *this;
}

InvokeResolver::~InvokeResolver() {
  if (slot_) slot_->answer(ErrorAnswer{dropped_call_text(slot_->command())});
}

void InvokeResolver::finish(InvokeResponse response) {
  if (!slot_) return;
  slot_->answer(std::move(response));
  // Letting go of the slot makes later answers, and the destructor, do nothing.
  slot_.reset();
}

void InvokeResolver::resolve_json(std::string text) { finish(JsonAnswer{std::move(text)}); }
void InvokeResolver::resolve_bytes(Bytes bytes) { finish(BytesAnswer{std::move(bytes)}); }
void InvokeResolver::reject(std::string message) {
  // Argument errors are the page's own; the rest go to the log by name and
  // code only, never with what the call carried.
  if (slot_ && !message.starts_with("invalid args `"))
    base::log::warn("shell::invoke", "command " + slot_->command() + " failed: " + base::log::failure_code(message));
  finish(ErrorAnswer{std::move(message)});
}


payload::CommandArgs command_args(const InvokePayload& payload) {
  if (const auto* body = std::get_if<payload::JsonBody>(&payload)) return body;
  return std::get_if<payload::Json>(&payload);
}

std::string dropped_call_text(std::string_view command) {
  return "internal error: command `" + std::string(command) + "` ended without an answer";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

void deliver_invoke(const InvokeHandler& handler, InvokeMessage message, Responder responder,
                    std::vector<std::string> access) {
  auto slot = std::make_shared<AnswerSlot>(std::move(responder), message.command);
  InvokeRequest request{std::move(message), InvokeResolver(slot), std::move(access)};
  const bool taken = handler && handler(std::move(request));
  // A handler that declines without releasing the resolver has already caused the dropped-call
  // answer when its request was destroyed, and this one is then ignored.
  if (!taken) slot->answer(ErrorAnswer{command_not_found_text(slot->command())});
}

}  // namespace shell

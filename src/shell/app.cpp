/*
 * The backend-independent half of the application handle. Events have their name checked here
 * before they reach the backend's deliver_event; a language change is stored under a mutex and
 * then passed to the backend. Log and data folders are worked out from the environment in use,
 * which is the handle's own unless use_env replaced it.
 */
#include "shell/app.h"

#include <optional>

#include "base/runtime.h"
#include "os/system_env.h"
#include "shell/event_name.h"

namespace shell {
namespace {

base::Status check_event_name(std::string_view event) {
  if (is_valid_event_name(event)) return {};
  return base::fail("invalid event name `" + std::string(event) +
                    "`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
}

}  // namespace

base::Status AppHandle::emit(std::string_view event, std::string_view payload_json) {
  if (auto ok = check_event_name(event); !ok) return ok;
  return deliver_event(nullptr, event, payload_json);
}

base::Status AppHandle::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (auto ok = check_event_name(event); !ok) return ok;
  // deliver_event takes a pointer, with null meaning every window, so the label needs a string
  // that lives through the call.
  const std::string target(label);
  return deliver_event(&target, event, payload_json);
}

// Relies on own_env_ being declared before env_: members initialise in that order.
AppHandle::AppHandle() : own_env_(std::make_unique<os::SystemEnv>()), env_(own_env_.get()) {}

// Defined here because the header only forward-declares os::Env, which unique_ptr must see
// complete to delete.
AppHandle::~AppHandle() = default;

void AppHandle::set_interface_language(std::string_view lang) {
  const std::string chosen = lang == "zh" ? "zh" : "en";
  {
    std::lock_guard lock(language_mutex_);
    interface_language_ = chosen;
  }
  // Called with the lock released: the mutex is not recursive, so an override reading
  // interface_language() would otherwise deadlock.
  apply_interface_language(chosen);
}

std::string AppHandle::interface_language() const {
  std::lock_guard lock(language_mutex_);
  return interface_language_;
}

void AppHandle::use_env(os::Env* env) {
  if (env) env_ = env;
}

base::Runtime& AppHandle::runtime() const { return base::Runtime::global(); }

namespace {

// An XDG variable counts when absolute; HOME when set at all.
std::optional<std::filesystem::path> xdg_folder(const os::Env& env, std::string_view variable, const char* below_home) {
  // A relative value such as "state" is passed over for HOME: "/home/u" then gives
  // "/home/u/.local/state".
  if (auto xdg = env.variable(variable); xdg && xdg->starts_with('/')) return std::filesystem::path(*xdg);
  if (auto home = env.variable("HOME"); home && !home->empty()) return std::filesystem::path(*home) / below_home;
  return std::nullopt;
}

}  // namespace

base::Result<std::filesystem::path> AppHandle::app_log_dir() const {
  auto state = xdg_folder(env(), "XDG_STATE_HOME", ".local/state");
  if (!state) return base::fail("unknown log folder: neither XDG_STATE_HOME nor HOME is set");
  return *state / info().identifier / "logs";
}

base::Result<std::filesystem::path> AppHandle::default_app_data_dir() const {
  auto data = xdg_folder(env(), "XDG_DATA_HOME", ".local/share");
  if (!data) return base::fail("unknown application data folder: neither XDG_DATA_HOME nor HOME is set");
  return *data / info().identifier;
}

}  // namespace shell

/*
 * Answers one window request about the offline translation engine with a JSON text or an error
 * code. The entry point at the end settles who may ask, bundles the request with the shared state
 * into one record and hands it to the function for the action. Requests meet only in the shared
 * state: an atomic flag marks an install or removal, a lock guards the running server, and two
 * further locks guard the running translations and the cancels that came before their request. The
 * server lock is only tried here, so a clash gives a busy error instead of a wait.
 */
#include "native_runtime/local_translation/mod.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "base/strings.h"
#include "native_runtime/local_translation/install/catalogue.h"
#include "native_runtime/local_translation/install/install.h"
#include "native_runtime/local_translation/process/batch.h"
#include "native_runtime/local_translation/process/server.h"
#include "native_runtime/local_translation/text_selection.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/json.h"

namespace native_runtime::local_translation {

namespace {

namespace fs = std::filesystem;

enum class Action { Status, Target, Install, CancelInstall, Remove, Translate, Cancel };

// One row of the permission table: the two booleans say whether the main window and the capture
// window may use the action.
struct ActionEntry {
  std::string_view name;
  Action action;
  bool main;
  bool capture;
};

// Actions that change the installed engine are open to the main window alone, and "translate" to
// the capture window alone. The capture window may still read the status, set the target language
// and cancel.
constexpr ActionEntry kActions[] = {
    {"status", Action::Status, true, true},          {"target", Action::Target, true, true},
    {"install", Action::Install, true, false},       {"cancel-install", Action::CancelInstall, true, false},
    {"remove", Action::Remove, true, false},         {"translate", Action::Translate, false, true},
    {"cancel", Action::Cancel, true, true},
};

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Everything one call works with.
struct Call {
  // Apart from the root path, the members only refer to things owned elsewhere, so a Call must not
  // outlive the request it was built for.
  TranslationState& state;
  TranslationHost& host;
  std::string_view label;
  const payload::TranslationRequest& request;
  const install::TranslationPackage& package;
  fs::path root;
};

// A missing session is written as an explicit null, so the "session" key is there in both cases.
payload::Json session_probe(const payload::TranslationRequest& request) {
  payload::Json probe = payload::Json::object();
  probe["session"] = request.session ? payload::Json(*request.session) : payload::Json(nullptr);
  return probe;
}

// The lambdas capture the host object itself through the local reference, so they stay usable
// after this function returns, for as long as the host lives.
install::InstallTools install_tools(Call& call) {
  TranslationHost& host = call.host;
  return install::InstallTools{
      host.env(), host.runtime(), call.package, host.downloads(),
      [&host](std::string_view label, std::string_view event, const std::string& payload) {
        host.emit_to(label, event, payload);
      },
      [&host](std::string_view event, const std::string& payload) { host.emit_all(event, payload); }};
}

install::TranslationStatus status_of(Call& call) {
  return install::translation_status(call.state, call.host.env(), call.package, call.root, call.host.downloads());
}

TranslationAnswer answer(const install::TranslationStatus& status) { return {payload::to_json(status)}; }

bool is_language(std::string_view text) { return text == "zh-Hans" || text == "en"; }

bool is_request_id(std::string_view id) { return !id.empty() && id.size() <= kMaxRequestIdBytes; }

// The label keeps equal ids from different windows apart: id "7" from a window labelled "main"
// becomes "main:7". A window can therefore cancel only requests registered under its own label.
std::string request_key(std::string_view label, std::string_view request_id) {
  std::string key(label);
  key += ':';
  key.append(request_id);
  return key;
}

// The language is checked before the folder is made, so a refused value leaves the disk untouched.
// The answer is a newly built status.
base::Result<TranslationAnswer> set_target(Call& call) {
  if (!call.request.target || !is_language(*call.request.target)) return fail_with(kInvalidInput);
  os::Env& env = call.host.env();
  if (auto made = install::ensure_plain_directory(env, call.root); !made) return base::fail(made.error());
  // Through a temporary sibling: a crash never leaves an empty file behind.
  if (!os::replace_file_atomically(env, call.root / install::kTargetLanguageFile, *call.request.target)) {
    return fail_with(install::kStorageError);
  }
  return answer(status_of(call));
}

base::Result<TranslationAnswer> install_engine(Call& call) {
  if (auto taken = install::take_install_flag(call.state); !taken) return base::fail(taken.error());
  // Cleared only after the installing flag is won. Done earlier, a second install request that
  // ends as busy would wipe out a cancel meant for the running install.
  call.state.install_cancel.store(false);
  auto tools = install_tools(call);
  // No flag release is needed here, because install_translation_engine clears the installing flag
  // itself whatever the outcome.
  auto installed = install::install_translation_engine(call.state, tools, call.root,
                                                       call.request.source.value_or(payload::DownloadSource::Auto));
  if (!installed) return base::fail(installed.error());
  return answer(*installed);
}

// Clears the installing flag when the removal ends.
class InstallFlagRelease {
 public:
  // Holds a reference, so the flag must outlive this object. Copying is deleted because a second
  // copy would clear the flag again, perhaps after another install had taken it.
  explicit InstallFlagRelease(std::atomic<bool>& flag) : flag_(flag) {}
  ~InstallFlagRelease() { flag_.store(false); }
  InstallFlagRelease(const InstallFlagRelease&) = delete;
  InstallFlagRelease& operator=(const InstallFlagRelease&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Deletes only the installed engine's folder; the target language file stays. An engine that is
// already gone counts as success and is still announced to all windows.
base::Result<TranslationAnswer> remove_engine(Call& call) {
  if (auto taken = install::take_install_flag(call.state); !taken) return base::fail(taken.error());
  auto release = std::make_unique<InstallFlagRelease>(call.state.installing);
  // Held until the function returns, so no translation can start a server from the folder while it
  // is being deleted. A translation in progress makes the removal fail as busy.
  std::unique_lock server(call.state.server_lock, std::try_to_lock);
  if (!server.owns_lock()) return fail_with(install::kBusyError);
  call.state.server.reset();
  os::Env& env = call.host.env();
  if (auto made = install::ensure_plain_directory(env, call.root); !made) return base::fail(made.error());
  const fs::path installed = call.root / install::installed_folder_name();
  // Links are not followed, so a dangling link still counts as something there. Only ENOENT means
  // nothing to remove; any other error goes on to the folder check below.
  auto there = env.file_info(installed, os::Follow::No);
  if (there || there.error().code != ENOENT) {
    // Refuses a link in place of the engine folder, so the deletion below starts from a real
    // folder.
    if (auto real = install::ensure_plain_directory(env, installed); !real) return base::fail(real.error());
    auto parent = env.open_folder(call.root, {.follow = os::Follow::Yes});
    if (!parent || !os::remove_tree_reporting(**parent, install::installed_folder_name())) {
      return fail_with(install::kStorageError);
    }
  }
  // Released by hand before the status is built, so that the status sent to the windows no longer
  // shows an operation in progress. On the early returns above, the destructor does this.
  release.reset();
  const install::TranslationStatus status = status_of(call);
  call.host.emit_all(install::kChangedEvent, payload::to_json(status));
  return answer(status);
}

// Lengths are counted in bytes, not characters. One blank or oversized text refuses the whole
// batch.
base::Status check_translate_input(const payload::TranslationRequest& request) {
  if (!request.texts || !request.target) return fail_with(kInvalidInput);
  if (!is_language(*request.target)) return fail_with(kInvalidInput);
  const auto& texts = *request.texts;
  if (texts.empty() || texts.size() > kMaxTexts) return fail_with(kInvalidInput);
  std::size_t total = 0;
  for (const auto& text : texts) {
    if (text.size() > kMaxTextBytes || base::trim_unicode(text).empty()) return fail_with(kInvalidInput);
    // The sum stays small, since the number of texts and the size of each were already limited
    // before adding.
    total += text.size();
  }
  if (total > kMaxTotalBytes) return fail_with(kInvalidInput);
  if (!is_request_id(request.request_id)) return fail_with(kInvalidInput);
  return base::ok();
}

// Registers the request's cancel flag under its key (step 6 of a translate).
base::Result<CancelFlag> register_request(TranslationState& state, const std::string& key) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t now = state.cancel_clock();
  // Both locks are held from the lookup to the insertion, so no cancel can run in between. They
  // are taken in the same order as in cancel(); the opposite order could deadlock.
  std::lock_guard active(state.active_requests_lock);
  std::lock_guard pending(state.pending_cancels_lock);
  if (auto early = state.pending_cancels.find(key); early != state.pending_cancels.end()) {
    const bool fresh = now - early->second < kPendingCancelMillis;
    // The entry is used up whether fresh or expired. An expired one does not stop the request,
    // which goes on to be registered.
    state.pending_cancels.erase(early);
    if (fresh) return fail_with(process::kCancelled);
  }
  // A key already in use is refused, because emplace would keep the older flag and the new request
  // could not be reached by a cancel.
  if (state.active_requests.size() >= kMaxActiveRequests || state.active_requests.contains(key)) {
    return fail_with(install::kBusyError);
  }
  // The map and the caller share ownership of the flag, so it stays valid for the translation even
  // after the key is erased.
  state.active_requests.emplace(key, flag);
  return flag;
}

// Steps 7 to 13: under the server lock, with the key registered.
base::Result<std::vector<std::string>> translate_registered(Call& call, const std::atomic<bool>& cancel) {
  TranslationState& state = call.state;
  std::unique_lock server(state.server_lock, std::try_to_lock);
  if (!server.owns_lock()) return fail_with(install::kBusyError);
  // Looked at before any server is started, so an already cancelled request does not pay for a
  // start.
  if (cancel.load()) return fail_with(process::kCancelled);
  os::Env& env = call.host.env();
  if (state.server) {
    const std::uint64_t now = env.monotonic_millis();
    if (now - state.server->last_use_millis > process::kIdleLimitMillis) {
      state.server.reset();
    } else if (state.server->child.valid() && state.server->child.await_exit(std::chrono::milliseconds(0))) {
      state.server.reset();
    }
  }
  if (!state.server) {
    // Started even when nothing below needs sending.
    auto started = process::start_translation_server(env, call.host.runtime(),
                                                     call.root / install::installed_folder_name(),
                                                     call.package.executable_sha256);
    if (!started) return base::fail(started.error());
    state.server = std::move(*started);
  }
  const std::string& target = *call.request.target;
  // A full copy, so texts that are not chosen come back unchanged at their own positions.
  std::vector<std::string> results = *call.request.texts;
  const std::vector<std::size_t> chosen = select_texts_to_translate(results, target);
  if (chosen.empty()) return results;
  std::vector<std::string> outgoing;
  outgoing.reserve(chosen.size());
  for (const std::size_t at : chosen) outgoing.push_back(results[at]);
  // Only two languages pass the input check, so the source is simply the other one: target "en"
  // means source "zh-Hans".
  const std::string_view source = target == "en" ? "zh-Hans" : "en";
  auto translated = process::post_translate_batch(env, *state.server, source, target, outgoing, cancel);
  if (!translated) {
    // Any failure, a cancel included, drops the server, and the next translation starts a new one.
    state.server.reset();
    return base::fail(translated.error());
  }
  // Puts each translation back where its text came from. With chosen = {0, 2}, translation 0 goes
  // to results[0], translation 1 to results[2], and results[1] keeps its original. This relies on
  // one translation per outgoing text, in the same order.
  for (std::size_t i = 0; i < chosen.size(); ++i) results[chosen[i]] = std::move((*translated)[i]);
  return results;
}

base::Result<TranslationAnswer> translate(Call& call) {
  if (auto checked = check_translate_input(call.request); !checked) return base::fail(checked.error());
  TranslationState& state = call.state;
  os::Env& env = call.host.env();
  // A running install or removal reads as not installed, even while the old engine's folder is
  // still in place.
  if (state.installing.load() ||
      !install::is_translation_installed(env, call.package, call.root / install::installed_folder_name())) {
    return fail_with(kNotInstalled);
  }
  const std::string key = request_key(call.label, call.request.request_id);
  auto flag = register_request(state, key);
  if (!flag) return base::fail(flag.error());
  auto results = translate_registered(call, **flag);
  {
    // Runs after success and failure alike; a key left behind would block its id as busy and use
    // up one of the limited places.
    std::lock_guard active(state.active_requests_lock);
    state.active_requests.erase(key);
  }
  process::stop_idle_translation_server(state);
  // The capture may have ended while the texts were translated.
  if (auto current = call.host.verify_capture_session(session_probe(call.request)); !current) {
    return base::fail(current.error());
  }
  if (!results) return base::fail(results.error());
  return TranslationAnswer{payload::to_json(TranslateResult{call.request.session, std::move(*results)})};
}

// Sets the flag of a running request, or else remembers the cancel for a request that may still
// arrive. The answer is null in both cases.
base::Result<TranslationAnswer> cancel(Call& call) {
  if (!is_request_id(call.request.request_id)) return fail_with(kInvalidInput);
  TranslationState& state = call.state;
  const std::string key = request_key(call.label, call.request.request_id);
  std::lock_guard active(state.active_requests_lock);
  if (auto running = state.active_requests.find(key); running != state.active_requests.end()) {
    running->second->store(true);
    return TranslationAnswer{"null"};
  }
  const std::uint64_t now = state.cancel_clock();
  std::lock_guard pending(state.pending_cancels_lock);
  // Expired entries go first so that they do not count against the limit. An entry exactly
  // kPendingCancelMillis old is expired here and in register_request alike. If the table is still
  // full, the new cancel is not kept.
  std::erase_if(state.pending_cancels, [now](const auto& entry) { return now - entry.second >= kPendingCancelMillis; });
  if (state.pending_cancels.size() < kMaxPendingCancels) state.pending_cancels[key] = now;
  return TranslationAnswer{"null"};
}

}  // namespace

base::Result<TranslationAnswer> local_translation(TranslationState& state, TranslationHost& host,
                                                  std::string_view label, const payload::TranslationRequest& request) {
  const bool from_main = label == kMainWindow;
  const bool from_capture = label == kCaptureWindow;
  if (!from_main && !from_capture) return fail_with(kForbidden);
  if (from_capture) {
    if (auto current = host.verify_capture_session(session_probe(request)); !current) {
      return base::fail(current.error());
    }
  }
  auto root = install::translation_root(host.env());
  if (!root) return base::fail(root.error());
  const ActionEntry* entry = nullptr;
  for (const auto& each : kActions) {
    if (each.name == request.action) entry = &each;
  }
  // An unknown action and one this window may not use give the same error.
  if (!entry || !(from_main ? entry->main : entry->capture)) return fail_with(kForbidden);

  // This local must stay in scope until the action returns, since the call holds a reference to
  // what it points to.
  auto package = state.package_for(host.package_rows());
  Call call{state, host, label, request, *package, std::move(*root)};
  switch (entry->action) {
    case Action::Status:
      return answer(status_of(call));
    case Action::Target:
      return set_target(call);
    case Action::Install:
      return install_engine(call);
    case Action::CancelInstall:
      // Only raises the flag, without checking that an install is running. A leftover flag does no
      // harm, because install_engine clears it before the next install begins.
      state.install_cancel.store(true);
      return TranslationAnswer{"null"};
    case Action::Remove:
      return remove_engine(call);
    case Action::Translate:
      return translate(call);
    case Action::Cancel:
      return cancel(call);
  }
  return fail_with(kForbidden);
}

}  // namespace native_runtime::local_translation

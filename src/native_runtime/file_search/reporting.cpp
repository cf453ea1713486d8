/*
 * Turns the service's state into the JSON its windows read. One builder takes a picture of the
 * state under inner_mutex; the push serialises that picture once for four windows, and the status
 * reply embeds it as "window" beside the index status and the settings. The status reply opens the
 * index when it is not open yet, while the pushed state only looks at a handle that already
 * exists. The builder locks inner_mutex itself, so callers must have released it.
 */
#include "native_runtime/file_search/reporting.h"

#include <array>

#include "native_runtime/file_search/index/index_handle.h"
#include "native_runtime/file_search/service_state.h"
#include "os/env.h"
#include "os/folders.h"
#include "payload/json.h"
#include "payload/path_rules.h"
#include "payload/write.h"

namespace native_runtime::file_search {
namespace {

namespace fs = std::filesystem;

// user-dirs.dirs is a few lines; anything larger is not one.
constexpr std::size_t kUserDirsLimit = 1 << 20;

// Without a known home folder only the root is tested.
bool names_home_or_root(const fs::path& path, const std::optional<fs::path>& home) {
  return payload::paths_equal(path.string(), "/", payload::kNativePathStyle) ||
         (home && payload::paths_equal(path.string(), home->string(), payload::kNativePathStyle));
}

payload::Json string_array(const std::vector<std::string>& texts) {
  payload::Json array = payload::Json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

// A search for substrings: "service-x" matches, "service" without the hyphen does not.
bool names_service_failure(const std::optional<std::string>& error) {
  if (!error) return false;
  return error->find("service-") != std::string::npos || error->find("protocol") != std::string::npos ||
         error->find("identity") != std::string::npos;
}

}  // namespace

payload::Json file_search_state_json(const FileSearchState& state) {
  // Held through the whole build, so the fields of `inner` agree with one another.
  // current_index_storage takes storage_mutex inside it, so taking inner_mutex while holding
  // storage_mutex could deadlock. The two generations are atomics that change outside this lock
  // and may be newer than the fields beside them.
  std::lock_guard lock(state.inner_mutex);
  const FileSearchInner& inner = state.inner;
  payload::Json index;
  if (auto storage = current_index_storage(state)) index = serialize_index_status(snapshot_index_state(*storage));
  payload::Json object = payload::Json::object();
  object["enabled"] = inner.settings.enabled;
  object["hidden"] = inner.hidden;
  object["suspended"] = inner.suspended;
  object["index"] = std::move(index);
  object["expanded"] = inner.expanded;
  object["generation"] = state.generation.load(std::memory_order_seq_cst);
  object["settledGeneration"] = state.settled_generation.load(std::memory_order_seq_cst);
  object["layout"] = inner.layout ? search_layout_to_json(*inner.layout) : payload::Json();
  object["context"] = inner.context;
  object["query"] = inner.query;
  object["menuToken"] = inner.menu_token ? payload::Json(*inner.menu_token) : payload::Json();
  return object;
}

void emit_file_search_state(const FileSearchState& state) {
  FileSearchHost* host = state.host();
  if (!host) return;
  // The lock is released again once the object is built, so the windows are notified without it.
  std::string text;
  payload::write_value(text, file_search_state_json(state));
  for (const std::string_view label : {kMainLabel, kBarLabel, kResultsLabel, kMenuLabel}) {
    host->emit_to(label, kStateEvent, text);
  }
}

base::Result<payload::Json> file_search_status(FileSearchState& state) {
  auto storage = with_index_storage(state);
  if (!storage) return base::fail(std::move(storage.error()));
  const IndexStatus status = snapshot_index_state(**storage);
  FileSearchSettings settings;
  {
    // Copied in a scope of its own, because file_search_state_json below locks inner_mutex again.
    std::lock_guard lock(state.inner_mutex);
    settings = state.inner.settings;
  }
  // Raised before the reply reads the flag, so the same reply already reports it. Nothing here
  // lowers it: a later status without the failure leaves it standing.
  if (settings.acceleration && settings.automatic && names_service_failure(status.acceleration_error)) {
    state.needs_service_repair.store(true, std::memory_order_seq_cst);
  }
  FileSearchHost* host = state.host();
  payload::Json reply = payload::Json::object();
  reply["index"] = serialize_index_status(status);
  reply["roots"] = string_array(settings.roots);
  reply["defaultRoots"] = string_array(host ? default_search_roots(host->env()) : std::vector<std::string>{});
  reply["window"] = file_search_state_json(state);
  reply["automatic"] = settings.automatic;
  reply["setupBusy"] = state.setup_busy.load(std::memory_order_seq_cst);
  reply["needsServiceRepair"] = state.needs_service_repair.load(std::memory_order_seq_cst);
  return reply;
}

std::vector<std::string> default_search_roots(os::Env& env) {
  std::vector<std::string> roots;
  const auto config = env.config_home_dir();
  if (!config) return roots;
  // A missing or unreadable file gives an empty list, not an error, so the status reply still
  // succeeds.
  auto text = env.read_file(*config / "user-dirs.dirs", kUserDirsLimit, os::Follow::Yes);
  if (!text) return roots;
  const auto home = env.home_dir();
  for (const char* key : {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR"}) {
    auto folder = os::parse_user_dirs_entry(*text, key, home);
    // An entry naming the home folder turns the folder off.
    if (!folder || names_home_or_root(*folder, home)) continue;
    roots.push_back(payload::display_path_string(*folder));
  }
  return roots;
}

}  // namespace native_runtime::file_search

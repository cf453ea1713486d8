/*
 * Checks, stores and shares the folder rules. Validation turns a submitted rule into one with
 * canonical folders, and comparison goes through the JSON text that is also written to disk. At
 * start-up the saved rules are loaded into FolderState before the engine is started; from then on
 * the command and the engine reach them through with_rules. The waiting counts have a lock of
 * their own.
 */
#include "native_runtime/workbench/folders/rules.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "base/unicode_text.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/workbench/database.h"
#include "os/files.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::workbench::folders {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kActions = {kArchiveCopy, kImageCompress, kImageConvert};
constexpr std::array<std::string_view, 3> kFormats = {"WEBP", "PNG", "JPG"};
constexpr std::array<std::string_view, 3> kQualities = {"low", "medium", "high"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Only ASCII letters, digits and hyphens pass, so the byte length checked first equals the number
// of characters.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdCharacters) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::string rule_text(const Rule& rule) { return payload::to_json(rule); }

// Every field that is written to JSON counts, `enabled` included, so callers that want to ignore a
// field must make it equal first, as save does.
bool same_rule(const Rule& a, const Rule& b) { return rule_text(a) == rule_text(b); }

std::string rules_text(const std::vector<Rule>& rules) { return payload::to_json(rules); }

// Checked both ways round, since either folder may be the parent: /a and /a/b overlap in both
// orders.
bool folders_overlap(std::string_view a, std::string_view b) { return path_contains(a, b) || path_contains(b, a); }

// Takes the rule by value and returns the normalised copy, so the caller's rule keeps its original
// text even on failure.
base::Result<Rule> validate_folder_rule(os::Env& env, Rule rule) {
  if (!valid_id(rule.id)) return base::fail(std::string(kInvalidNameOrId));
  // The length counts Unicode scalar values, not bytes, so a Chinese character counts as one and
  // not as three.
  if (base::is_unicode_blank(rule.name) || base::scalar_count(rule.name) > kMaxNameCharacters)
    return base::fail(std::string(kInvalidNameOrId));
  // The folders are made canonical before the location and overlap checks, so that those compare
  // real locations and not two spellings of one folder.
  auto input = canonicalize_folder(env, rule.input);
  if (!input) return base::fail(input.error());
  // Keys, mail and every program's settings live there: a rule would copy
  // them out of the user's reach into an ordinary folder.
  if (core::data_folder::is_in_hidden_home_folder(env, *input)) return base::fail(std::string(kHiddenInput));
  auto output = canonicalize_folder(env, rule.output);
  if (!output) return base::fail(output.error());
  // Results land where any other tool's output may, never in a folder that
  // makes code run (menus, autostart, $PATH) or in the program's own data.
  if (auto allowed = core::data_folder::ensure_path_allowed(env, *output); !allowed)
    return base::fail(allowed.error());
  if (folders_overlap(*input, *output)) return base::fail(std::string(kFoldersNotSeparate));
  // Format and quality must be valid for every action, even for an archive copy that uses neither
  // an image format nor a quality.
  if (!one_of(kActions, rule.action) || !one_of(kFormats, rule.format) || !one_of(kQualities, rule.quality))
    return base::fail(std::string(kUnsupportedSettings));
  rule.input = base::utf8_lossy(*input);
  rule.output = base::utf8_lossy(*output);
  return rule;
}

base::Status write_folder_rules(os::Env& env, const fs::path& folder, const std::vector<Rule>& rules) {
  const std::string text = rules_text(rules);
  // Fixed names rather than os::replace_file_atomically's own: a pending file
  // left by a failed rename is there to be overwritten, not a name to avoid.
  auto opened = env.open_folder(folder, os::FolderOpen{.create = false, .follow = os::Follow::Yes});
  if (!opened) return base::fail(opened.error().text());
  os::Folder& dir = **opened;
  // Mode 0600 lets only the owner read the rules.
  auto file = dir.open_for_writing(kPendingRulesFile, 0600, true);
  if (!file) return base::fail(file.error().text());
  auto written = os::write_all(**file, text);
  // The contents are synced before the rename, so the final name does not come to point at data
  // that has not reached the disk.
  if (written) written = (*file)->sync();
  // Closed even when writing failed; the write error, being the earlier one, is reported first.
  auto closed = (*file)->close();
  if (!written) return base::fail(written.error().text());
  if (!closed) return base::fail(closed.error().text());
  if (auto renamed = dir.rename(kPendingRulesFile, dir, kRulesFile); !renamed) return base::fail(renamed.error().text());
  // Syncs the folder itself, because the rename is a change to the folder and not to the file.
  if (auto synced = dir.sync(); !synced) return base::fail(synced.error().text());
  return base::ok();
}

// A missing, unreadable or malformed file gives no rules instead of an error. Surplus rules are
// cut from the end. Nothing is validated here; the engine does that for each enabled rule on every
// pass.
std::vector<Rule> load_folder_rules(os::Env& env, const fs::path& folder) {
  auto text = env.read_file(folder / kRulesFile);
  if (!text) return {};
  auto rules = payload::from_text<std::vector<Rule>>(*text);
  if (!rules) return {};
  if (rules->size() > kMaxRules) rules->resize(kMaxRules);
  return std::move(*rules);
}

base::Result<std::vector<Rule>> FolderState::copy_rules() {
  return with_rules([](std::vector<Rule>& rules) -> base::Result<std::vector<Rule>> { return rules; });
}

void FolderState::set_waiting(std::map<std::string, std::size_t> counts) {
  std::lock_guard lock(waiting_lock_);
  waiting_ = std::move(counts);
}

// Returns a copy made under the lock, so the caller can loop over it while a pass sets new counts.
std::map<std::string, std::size_t> FolderState::waiting() const {
  std::lock_guard lock(waiting_lock_);
  return waiting_;
}

void init_folder_state(FolderState& state, os::Env& env, const base::Result<fs::path>& app_data,
                       const std::function<void(const fs::path&)>& start_engine) {
  auto folder = ensure_app_data_dir(app_data);
  // Without a data folder neither the rules are loaded nor the engine started.
  if (!folder) return;
  auto loaded = load_folder_rules(env, *folder);
  // A poisoned lock keeps the state as it is; the engine starts either way.
  base::ignore_result(state.with_rules([&](std::vector<Rule>& rules) -> base::Status {
    rules = std::move(loaded);
    return base::ok();
  }),
                      "start-up says nothing; the command reports a poisoned lock");
  // Comes after the rules are in place, so the first pass already sees them. An empty function is
  // allowed and starts nothing.
  if (start_engine) start_engine(*folder);
}

}  // namespace native_runtime::workbench::folders

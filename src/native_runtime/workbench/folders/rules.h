#pragma once
// Folder rules: the record, its check, the rules file and the managed state
// FolderState that holds the list while the program runs. The file is
// replaced through "folder-rules.pending.json", flushed before and after the
// rename, so a power loss leaves the old list or the new one.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "os/env.h"
#include "payload/folder_rule.h"

namespace native_runtime::workbench::folders {

using Rule = ::payload::folder_automation::Rule;

inline constexpr std::string_view kRulesFile = "folder-rules.json";
inline constexpr std::string_view kPendingRulesFile = "folder-rules.pending.json";
inline constexpr std::size_t kMaxRules = 8;
inline constexpr std::size_t kMaxIdCharacters = 80;
inline constexpr std::size_t kMaxNameCharacters = 60;

inline constexpr std::string_view kArchiveCopy = "archive-copy";
inline constexpr std::string_view kImageCompress = "image-compress";
inline constexpr std::string_view kImageConvert = "image-convert";

inline constexpr std::string_view kInvalidNameOrId = "Invalid rule name or ID";
inline constexpr std::string_view kFoldersNotSeparate =
    "Input and output folders must be separate, without containing each other";
inline constexpr std::string_view kUnsupportedSettings = "Unsupported automation settings";
inline constexpr std::string_view kHiddenInput = "Hidden folders of the home folder cannot be watched";

// The compact JSON of a rule, keys in field order; two rules are the same
// when these texts are equal.
std::string rule_text(const Rule& rule);
bool same_rule(const Rule& a, const Rule& b);
std::string rules_text(const std::vector<Rule>& rules);

// Whether either folder contains the other, by whole components.
bool folders_overlap(std::string_view a, std::string_view b);

// The rule with its folders canonical, or the first problem's text: the
// input may not be a hidden folder of the home, and the output must pass the
// write gate.
base::Result<Rule> validate_folder_rule(os::Env& env, Rule rule);

// Replaces the rules file in `folder` with the whole list: the pending file
// written and flushed, renamed over the rules file, the folder flushed. A
// failed rename leaves the pending file, which the next write overwrites.
base::Status write_folder_rules(os::Env& env, const std::filesystem::path& folder, const std::vector<Rule>& rules);

// The rules file's list: none when it is missing, unreadable or not a JSON
// array of rules (with only white space after it); at most the first 8, not
// validated.
std::vector<Rule> load_folder_rules(os::Env& env, const std::filesystem::path& folder);

class FolderState {
 public:
  // Runs `work(rules)` under the rules lock and answers what it answers (a
  // Result or Status); once a holder ended by an exception the lock stays
  // poisoned and every call answers "poisoned lock: another task failed inside".
  template <class F>
  auto with_rules(F&& work) -> std::invoke_result_t<F&, std::vector<Rule>&> {
    return lock_.with_lock([&] { return work(rules_); });
  }
  // A copy of the list, or the poisoned-lock text.
  base::Result<std::vector<Rule>> copy_rules();

  // Set once at exit; the task engine reads it at each pass.
  std::atomic<bool> stopping{false};

  // How many files of each rule the engine has seen but not handled yet
  // (settling, or waiting for the image tools), as its last pass left them.
  void set_waiting(std::map<std::string, std::size_t> counts);
  std::map<std::string, std::size_t> waiting() const;

 private:
  base::PoisonableMutex lock_{base::kPoisonedLockText};
  std::vector<Rule> rules_;
  mutable std::mutex waiting_lock_;
  std::map<std::string, std::size_t> waiting_;
};

// Start-up: the application data folder (failing: nothing more happens), the
// stored list into the state (unless its lock is poisoned), then
// `start_engine` with the folder.
void init_folder_state(FolderState& state, os::Env& env, const base::Result<std::filesystem::path>& app_data,
                       const std::function<void(const std::filesystem::path&)>& start_engine);

}  // namespace native_runtime::workbench::folders

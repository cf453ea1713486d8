#pragma once
// The `folder_automation` command: "list", "save", "delete" and "retry"
// over FolderState, the rules file and the workbench database, each
// answering the state object {"rules", "history" (newest 100), "statuses"}.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/workbench/folders/rules.h"
#include "os/env.h"
#include "payload/json.h"

namespace native_runtime::workbench::folders {

inline constexpr std::string_view kUnknownFolderAction = "Unknown folder automation action";
inline constexpr std::string_view kTooManyRules = "Maximum 8 folder rules";
inline constexpr std::string_view kRulesOverlap =
    "A rule output cannot overlap any watched input folder; choose separate folders";
inline constexpr std::string_view kBaselineTooLarge = "Folder has more than 5000 entries; choose a smaller folder";
inline constexpr std::string_view kStatusTooLarge = "Folder exceeds 5000 entries; choose a smaller folder";
inline constexpr std::string_view kInvalidHistoryId = "Invalid history ID";
inline constexpr std::string_view kNoRows = "Query returned no rows";
inline constexpr std::string_view kEnableBeforeRetry = "Enable the rule before retrying";

// Every file now in the rule's input folder marked as handled ('baseline').
base::Status take_folder_baseline(os::Env& env, const std::filesystem::path& app_data, const Rule& rule);

// Per rule id: none when the rule is ready to run, else its first problem.
std::map<std::string, std::optional<std::string>> compute_rule_statuses(os::Env& env, const std::vector<Rule>& rules);

// Whether the request changes the rules or what the engine does ("save",
// "delete", "retry"), which only the main window's page may ask for.
bool folder_request_changes_rules(const payload::Json& request);

// One request; `app_data` is the shell's resolution of the application data
// folder (or its error), made first.
base::Result<payload::Json> handle_folder_automation_request(FolderState& state, os::Env& env,
                                                             const base::Result<std::filesystem::path>& app_data,
                                                             const payload::Json& request);

}  // namespace native_runtime::workbench::folders

#pragma once
// The folder task engine: every 3 s (from the end of one pass to the start
// of the next, so passes never overlap) a pass over the enabled rules lists
// each input folder, picks the files that settled, runs the rule's action on
// each, records the outcome so each version of a file is handled once, and
// tells the pages. It ends at the first pass start after exit set
// FolderState's `stopping`; nothing waits for it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/core/conversion/convert_progress.h"
#include "native_runtime/workbench/folders/rules.h"
#include "os/env.h"

namespace base {
class Runtime;
}

namespace native_runtime::workbench::folders {

inline constexpr std::string_view kFolderTaskEvent = "plovarix-folder-task";
inline constexpr std::string_view kFolderStateEvent = "plovarix-folder-state";
inline constexpr std::string_view kDeferredMessage = "等待其他转换完成 / Waiting for another conversion";
inline constexpr std::string_view kPausedPrefix = "Rule paused because completion could not be saved: ";
inline constexpr std::chrono::milliseconds kPassInterval{3000};

// What the engine asks of the application.
class FolderTaskHost {
 public:
  virtual ~FolderTaskHost() = default;
  // Keeps the application, and with it FolderState, alive while held; null
  // once it is gone, which ends the engine.
  virtual std::shared_ptr<void> hold() = 0;
  // To every window; a failure is ignored.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
  // The image tools' batch workers on one file (they take the conversion guard).
  virtual base::Result<core::conversion::ImageBatchResult> compress_image(const std::string& path,
                                                                          const std::string& output_dir,
                                                                          const std::string& quality) = 0;
  virtual base::Result<core::conversion::ImageBatchResult> convert_image(const std::string& path,
                                                                         const std::string& output_dir,
                                                                         const std::string& format) = 0;
};

// Starts the engine: its first pass 3 s from now on `env`'s clock, each pass
// a job on `runtime`'s blocking pool.
void run_folder_tasks(os::Env& env, base::Runtime& runtime, FolderState& state, std::shared_ptr<FolderTaskHost> host,
                      std::filesystem::path app_data);

// One history row, then the table pruned to the newest 500.
base::Status write_history_row(os::Env& env, const std::filesystem::path& app_data, const std::string& rule,
                               const std::string& path, const std::string& state, const std::string& message,
                               const std::string& output);

}  // namespace native_runtime::workbench::folders

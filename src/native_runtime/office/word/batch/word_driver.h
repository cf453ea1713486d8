#pragma once
// One run of the embedded driver for a whole Word batch: LibreOffice's
// Python with word-to-pdf.py and its three modules written into the batch
// folder, all standard streams on the null device. The batch learns what
// happened only from status.json, polled every 60 ms, and the exit code;
// each finished row is published once. Cancel, the time limit or a failed
// exit query end the driver's whole tree.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "native_runtime/office/word/batch/word_job.h"

namespace os {
class Env;
}

namespace native_runtime::office::word {

inline constexpr std::chrono::milliseconds kWordDriverPoll{60};
inline constexpr std::chrono::milliseconds kWordDriverLimit{180000};
inline constexpr std::array<std::string_view, 4> kWordDriverScripts{"word-to-pdf.py", "word_layout.py",
                                                                    "word_font_metrics.py", "word_fields.py"};

// What the driver reported for one document.
struct WordDriverSuccess {
  std::vector<WordFontNotice> font_notices;
  std::optional<WordFieldUpdate> field_update;
};
using WordDriverReport = std::variant<std::string, WordDriverSuccess>;  // a failure's code, or a success

// Nothing when the driver exited with 0, else "word-render:runtime-missing",
// "word-render:python-missing", "word-render:output-path",
// "word-render:runtime-start-failed", "word-render:render-failed",
// "word-render:cancelled" or "word-render:timeout". Rows still arriving
// just before the driver exits are published too.
base::Status run_word_driver(os::Env& env, const std::filesystem::path& launcher,
                             const std::filesystem::path& batch_folder, const std::filesystem::path& manifest,
                             WordJobContext& context);

// The run's limit: 180 s unless a test set another.
std::chrono::milliseconds word_driver_limit();

}  // namespace native_runtime::office::word

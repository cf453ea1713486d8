/*
 * Opens a finished document with the desktop's own program, after tests that run from cheap to
 * costly: path shape, file facts, the path gate, then the whole package check. Nothing is started
 * unless all of them pass.
 */
#include "native_runtime/pdf/docx_write/open_output.h"

#include <filesystem>
#include <thread>

#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/pdf/docx_write/docx_package.h"
#include "native_runtime/pdf/docx_write/errors.h"
#include "os/process.h"
#include "os/system_env.h"

namespace native_runtime::pdf::docx_write {

base::Status open_pdf_to_word_output(os::Env& env, std::string_view path) {
  const auto refuse = [] { return base::fail(std::string(kOutputPath)); };
  const std::filesystem::path file(path);
  if (!file.is_absolute() || file.extension() != ".docx") return refuse();
  // Links are not followed, so a symbolic link is not a regular file and is refused.
  const auto info = env.file_info(file, os::Follow::No);
  if (!info || info->kind != os::FileKind::Regular || info->size > kMaxOpenedBytes) return refuse();
  if (!core::data_folder::ensure_path_allowed(env, path)) return refuse();
  // The package check's own refusal is handed on, unlike the others, which all become the path
  // refusal.
  if (auto checked = check_docx_package(env, file); !checked) return checked;

  os::SpawnOptions options;
  options.program = "xdg-open";
  options.args = {std::string(path)};
  os::apply_to_child(env, options);
  auto opener = os::spawn(options);
  if (!opener) return refuse();
  // The desktop opens the document on its own time; the opener is only reaped.
  std::thread([child = std::move(*opener)]() mutable {
    base::ignore_result(child.wait(), "only reaps the opener; the document's program is not waited for");
  }).detach();
  // Success means that the opener started, not that the document was shown.
  return base::ok();
}

}  // namespace native_runtime::pdf::docx_write

/*
 * Looks scripts up by exact name in the compiled-in list and writes them, or a text the caller
 * supplies, as new files in a folder.
 */
#include "native_runtime/office/libreoffice/embedded_scripts.h"

#include <string>

#include "os/env.h"
#include "os/files.h"

namespace native_runtime::office {

std::optional<std::string_view> embedded_script_text(std::string_view name) {
  for (const auto& script : embedded_scripts()) {
    if (script.name == name) return script.text;
  }
  return std::nullopt;
}

base::Status write_script_file(os::Env& env, const std::filesystem::path& folder, std::string_view name,
                               std::string_view text) {
  const std::filesystem::path path = folder / name;
  auto file = env.create_file(path, 0600);
  if (!file) return base::fail(file.error().text());
  // Each step runs only if the one before succeeded, so `written` holds the first failure and a
  // file counts as written only after sync and close.
  auto written = os::write_all(**file, text);
  if (written) written = (*file)->sync();
  if (written) written = (*file)->close();
  if (!written) {
    // Removes the partial file, so a later exclusive create of the same name is not refused.
    base::ignore_result(env.remove(path), "the write's own failure is the answer");
    return base::fail(written.error().text());
  }
  return {};
}

base::Status write_embedded_script(os::Env& env, const std::filesystem::path& folder, std::string_view name) {
  auto text = embedded_script_text(name);
  if (!text) return base::fail("no embedded script " + std::string(name));
  return write_script_file(env, folder, name, *text);
}

}  // namespace native_runtime::office

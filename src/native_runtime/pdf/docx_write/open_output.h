#pragma once
// Opening a published Word document for the user: only an absolute path to a
// regular ".docx" file of at most 64 MiB that the path gate allows and whose
// package passes the check, handed to the desktop's default application.
#include <string_view>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::pdf::docx_write {

inline constexpr std::uint64_t kMaxOpenedBytes = 67108864;

// "pdf-to-word:output-path", or the package check's own code. xdg-open is
// started from an argument array with the Env's variables and not waited
// for. The file is never changed.
base::Status open_pdf_to_word_output(os::Env& env, std::string_view path);

}  // namespace native_runtime::pdf::docx_write

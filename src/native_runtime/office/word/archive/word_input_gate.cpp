/*
 * Decides whether a path may be read as a Word document or an archive, and resolves it to its
 * canonical form. The text of the path is checked first, then the names from the file up to the
 * root, then the size and kind of the file, and only a path that passes all of these is resolved.
 * The contents are not read here.
 */
#include "native_runtime/office/word/archive/word_input_gate.h"

#include <optional>
#include <string>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/office/file_names.h"
#include "os/env.h"

namespace native_runtime::office::word {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidInput = "word-render:invalid-input";

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

}  // namespace

std::optional<std::string> lower_extension(std::string_view path) {
  const auto extension = path_extension(path);
  if (!extension || !base::is_valid_utf8(*extension)) return std::nullopt;
  return base::ascii_lower(*extension);
}

AncestorWalk walk_ancestors(os::Env& env, const fs::path& path) {
  // For /a/b.doc the names looked at are /a/b.doc, /a and /, and the first unreadable name or link
  // ends the walk.
  for (fs::path at = path;; at = at.parent_path()) {
    auto info = env.file_info(at, os::Follow::No);
    if (!info) return AncestorWalk::Unreadable;
    if (info->kind == os::FileKind::Symlink) return AncestorWalk::Link;
    if (at == at.root_path() || !at.has_relative_path()) return AncestorWalk::Clear;
  }
}

base::Result<fs::path> open_word_input(os::Env& env, std::string_view path, bool archive) {
  const auto extension = lower_extension(path);
  const bool allowed = extension && (archive ? *extension == "zip" : (*extension == "doc" || *extension == "docx"));
  if (!allowed) return fail("word-render:invalid-extension");
  // System calls stop at a NUL, so text after one would be checked here but not be part of the
  // name opened.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return fail(kInvalidInput);
  const fs::path given{std::string(path)};
  if (walk_ancestors(env, given) != AncestorWalk::Clear) return fail(kInvalidInput);
  // The walk has just found no link, so following one here should change nothing. A size of
  // exactly 52428800 bytes still passes below.
  auto info = env.file_info(given, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Regular || info->size == 0) return fail(kInvalidInput);
  if (info->size > kMaxWordInputBytes) return fail("word-render:input-too-large");
  std::error_code error;
  fs::path canonical = fs::canonical(given, error);
  if (error) return fail(kInvalidInput);
  return canonical;
}

}  // namespace native_runtime::office::word

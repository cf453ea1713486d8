/*
 * Keeps one secret text in a file as magic bytes plus protected blob, and reads it back or deletes
 * it. Storing trims, checks and protects the text before the file is touched; loading goes the
 * other way and ends with the same check, so a stored text that breaks the rules is refused as
 * well. Both directions meet in the magic and the size limit, and storing, loading and clearing
 * ask the same function for the path. Nothing is remembered between calls, so each one sees the
 * file as it is then.
 */
#include "native_runtime/core/protected_key/ai_api_key.h"

#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "base/text_checks.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/protected_key/protected_data.h"
#include "os/env.h"
#include "os/files.h"
#include "os/protect.h"

namespace native_runtime::core::protected_key {

namespace fs = std::filesystem;

namespace {

// The process id keeps two running programs apart, the clock value keeps apart two writes of one
// program.
std::string temporary_name(const os::Env& env) {
  return ".ai-api-key-" + std::to_string(::getpid()) + "-" + std::to_string(env.unix_time_nanos()) + ".tmp";
}

// Magic and blob go to a new private file that is flushed and renamed over
// the key file; a failure removes it and leaves the old file. The folder sync
// after the rename is done as well as it can be.
base::Status write_key_file(os::Env& env, const fs::path& path, const os::SecretBytes& blob) {
  constexpr std::string_view kFailed = "ai-api-key:write-failed";
  if (!env.create_directories(path.parent_path())) return base::fail(std::string(kFailed));
  os::SecretBytes content(kProtectedKeyMagic);
  content.append(blob.span());
  // Mode 0600 gives only the owner access to the new file.
  const os::ReplaceOptions options{.mode = 0600, .temporary_name = temporary_name(env), .folder_sync_required = false};
  if (!os::replace_file_atomically(env, path, content.view(), options)) return base::fail(std::string(kFailed));
  return base::ok();
}

// At most one byte beyond the limit is read, so a growing file is noticed.
base::Result<std::optional<os::SecretBytes>> read_key_file(os::Env& env, const fs::path& path) {
  // The extra byte makes an oversized file visible: 65536 bytes read is still allowed, 65537 means
  // the file is over the limit and is refused below.
  os::SecretBytes bytes(kMaxProtectedKeyFileBytes + 1);
  auto got = env.read_file_into(path, std::span<char>(reinterpret_cast<char*>(bytes.data()), bytes.size()));
  if (!got) {
    // The caller has already looked at the file, so this is the case where it vanished in between;
    // it counts as nothing stored.
    if (got.error().code == ENOENT) return std::optional<os::SecretBytes>();
    if (got.error().code == ELOOP) return base::fail("ai-api-key:invalid-storage");
    return base::fail("ai-api-key:read-failed");
  }
  if (*got > kMaxProtectedKeyFileBytes) return base::fail("ai-api-key:invalid-storage");
  return std::optional<os::SecretBytes>(os::SecretBytes(std::span<const std::uint8_t>(bytes.data(), *got)));
}

}  // namespace

base::Status validate_ai_api_key(std::string_view key) {
  // The limit counts bytes, not characters: 8192 ASCII letters pass, 4097 two-byte characters make
  // 8194 bytes and fail.
  if (key.empty() || key.size() > kMaxAiApiKeyBytes || !base::is_valid_utf8(key))
    return base::fail("ai-api-key:invalid");
  if (base::holds_control_character(key)) return base::fail("ai-api-key:invalid");
  return base::ok();
}

base::Result<fs::path> ai_api_key_path(const os::Env& env) {
  auto folder = data_folder::product_data_dir(env);
  if (!folder) return base::fail(folder.error());
  return *folder / kAiApiKeyFileName;
}

base::Status store_ai_api_key(os::Env& env, std::string& api_key) {
  os::SecretBytes trimmed(base::trim_unicode(api_key));
  // The trimmed copy must be taken first; zeroing before the check means that a refused key is
  // wiped from the caller's string too.
  os::cleanse(api_key);
  if (auto valid = validate_ai_api_key(trimmed.view()); !valid) return valid;
  auto blob = dpapi_transform(env, trimmed.span(), ProtectDirection::Protect);
  // Cleared before the outcome is looked at, so success and failure both drop the plain text here.
  trimmed.clear();
  if (!blob) return base::fail("ai-api-key:protect-failed");
  auto path = ai_api_key_path(env);
  if (!path) return base::fail(path.error());
  return write_key_file(env, *path, *blob);
}

base::Result<std::optional<std::string>> load_ai_api_key(os::Env& env, std::string_view caller_window_label) {
  if (caller_window_label != "main") return base::fail("window:main-only");
  auto path = ai_api_key_path(env);
  if (!path) return base::fail(path.error());

  // A link is no storage of ours: the file is judged and opened as it is.
  auto info = env.file_info(*path);
  if (!info) {
    // ENOTDIR means that a parent in the path is not a folder, so there can be no stored file
    // either.
    if (info.error().code == ENOENT || info.error().code == ENOTDIR) return std::optional<std::string>();
    return base::fail("ai-api-key:read-failed");
  }
  // This refuses early on what the file looks like now; read_key_file applies the limit again to
  // what it really reads.
  if (info->kind != os::FileKind::Regular || info->size > kMaxProtectedKeyFileBytes)
    return base::fail("ai-api-key:invalid-storage");

  auto read = read_key_file(env, *path);
  if (!read) return base::fail(read.error());
  if (!*read) return std::optional<std::string>();
  os::SecretBytes& bytes = **read;
  // A file of exactly the 8 magic bytes holds no blob and is refused too. Past this line the blob
  // has at least one byte.
  if (bytes.size() <= kProtectedKeyMagic.size() || bytes.view().substr(0, kProtectedKeyMagic.size()) != kProtectedKeyMagic)
    return base::fail("ai-api-key:invalid-storage");
  os::SecretBytes blob(bytes.span().subspan(kProtectedKeyMagic.size()));
  bytes.clear();
  auto plaintext = dpapi_transform(env, blob.span(), ProtectDirection::Unprotect);
  blob.clear();
  if (!plaintext) return base::fail("ai-api-key:unprotect-failed");
  // Checked ahead of the key rules so that broken UTF-8 is reported as bad storage; an overlong
  // text or a control character gives "ai-api-key:invalid" below.
  if (!base::is_valid_utf8(plaintext->view())) return base::fail("ai-api-key:invalid-storage");
  std::string key(plaintext->view());
  plaintext->clear();
  if (auto valid = validate_ai_api_key(key); !valid) {
    os::cleanse(key);
    return base::fail(valid.error());
  }
  base::Result<std::optional<std::string>> loaded(std::in_place, std::move(key));
  os::cleanse(key);  // a short key leaves its bytes in the moved-from string
  return loaded;
}

base::Status clear_ai_api_key(os::Env& env) {
  auto path = ai_api_key_path(env);
  if (!path) return base::fail(path.error());
  // The file is removed without being read, so damaged storage can be cleared as well.
  if (auto removed = env.remove(*path); !removed && removed.error().code != ENOENT && removed.error().code != ENOTDIR)
    return base::fail("ai-api-key:clear-failed");
  return base::ok();
}

}  // namespace native_runtime::core::protected_key

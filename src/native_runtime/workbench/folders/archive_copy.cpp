#include "native_runtime/workbench/folders/archive_copy.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/workbench/database.h"
#include "native_runtime/workbench/folders/listing.h"
#include "os/dir_handle.h"
#include "os/files.h"
#include "os/outputs.h"

namespace native_runtime::workbench::folders {
namespace {

namespace fs = std::filesystem;

// Large pieces: the copy costs about what the flush costs, not a system call
// per 8 KiB.
constexpr std::size_t kChunkBytes = 1024 * 1024;
std::atomic<std::uint64_t> work_file_counter{0};

std::unexpected<std::string> fail_with(std::string_view text) { return base::fail(std::string(text)); }

// A work file of another run of the program (or of one that died) that
// nothing will ever publish.
bool foreign_work_file(std::string_view name, const std::string& own_pid) {
  if (!name.starts_with(kWorkFilePrefix) || !name.ends_with(kWorkFileSuffix)) return false;
  const std::string_view rest = name.substr(kWorkFilePrefix.size());
  const auto dash = rest.find('-');
  return dash != std::string_view::npos && rest.substr(0, dash) != own_pid;
}

void sweep_leftovers(os::Folder& folder, const std::string& own_pid) {
  auto names = folder.list();
  if (!names) return;
  for (const auto& name : *names) {
    if (!foreign_work_file(name, own_pid)) continue;
    auto info = folder.file_info(name, os::Follow::No);
    if (info && info->kind == os::FileKind::Regular)
      base::ignore_result(folder.remove(name), "a leftover; the next copy sweeps again");
  }
}

// Copies the whole source into the work file and flushes it: an error text
// on failure, with the errno of a failed write or flush in `write_error`.
base::Status fill(os::WritableFile& out, const std::string& source, int& write_error) {
  auto input = os::open_input_file(source, os::Follow::Yes);
  if (!input) return base::fail(base::os_error_text(input.error().not_regular ? EINVAL : input.error().code));
  std::vector<std::uint8_t> buffer(kChunkBytes);
  while (true) {
    auto read = input->read_some(buffer);
    if (!read) return base::fail(read.error().text());
    if (*read == 0) break;
    const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), *read);
    if (auto written = os::write_all(out, chunk); !written) {
      write_error = written.error().code;
      return base::fail(written.error().text());
    }
  }
  if (auto synced = out.sync(); !synced) {
    write_error = synced.error().code;
    return base::fail(synced.error().text());
  }
  return base::ok();
}

}  // namespace

std::string archive_folder_name(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "other";
  const std::string_view extension = file_name.substr(dot + 1);
  if (extension.empty()) return {};
  if (extension.size() > kMaxArchiveExtensionBytes) return "other";
  for (const char c : extension) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return "other";
  }
  return base::ascii_lower(extension);
}

std::string archive_candidate_name(std::string_view file_name, unsigned n) {
  if (n == 0) return std::string(file_name);
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::string(file_name) + "_" + std::to_string(n);
  return std::string(file_name.substr(0, dot)) + "_" + std::to_string(n) + std::string(file_name.substr(dot));
}

base::Result<std::string> archive_copy_file(os::Env& env, const Rule& rule, const std::string& source) {
  const std::string name(file_name_of(source));
  const std::string folder_name = archive_folder_name(name);
  const fs::path wanted = folder_name.empty() ? fs::path(rule.output) : fs::path(rule.output) / folder_name;
  // Nothing is made in an output the write gate refuses, not even the folder.
  if (auto allowed = core::data_folder::ensure_path_allowed(env, rule.output); !allowed)
    return base::fail(allowed.error());
  // A failed write names what kept the output from taking the copy (a full,
  // read-only or vanished disk), after the system's own text.
  auto told = [&](const os::OsError& error, std::uint64_t needed) {
    return base::fail(error.text() + os::output_fault_detail(error.code, wanted, needed));
  };
  // The copy's size is known: an output whose disk has no room for it
  // refuses at once, before even its folder is made.
  if (auto size = env.file_info(source, os::Follow::Yes); size) {
    if (auto short_of = os::missing_space_detail(fs::path(rule.output), size->size))
      return base::fail(base::os_error_text(ENOSPC) + *short_of);
  }
  if (auto made = env.create_directories(wanted); !made) return told(made.error(), 0);
  auto canonical = os::canonical_path(wanted.string());
  if (!canonical) return base::fail(canonical.error().text());
  // An extension folder that is a link to somewhere else is refused.
  if (!path_contains(rule.output, *canonical)) return fail_with(kOutsideOutput);

  auto before = env.file_info(source, os::Follow::Yes);
  if (!before) return base::fail(before.error().text());
  const std::string stamp = file_stamp(*before);
  if (name.empty()) return fail_with(kInvalidFilename);

  auto opened = env.open_folder(*canonical, os::FolderOpen{.create = false, .follow = os::Follow::No});
  if (!opened) return told(opened.error(), 0);
  std::shared_ptr<os::Folder> folder = std::move(*opened);
  // The gate once more, on where the held folder really is: the copy is
  // written and named through it, so a folder swapped after the rule was
  // checked cannot carry it into a place the gate refuses.
  auto location = folder->location();
  if (!location) return base::fail(location.error().text());
  if (auto allowed = core::data_folder::ensure_path_allowed(env, location->native()); !allowed)
    return base::fail(allowed.error());
  const std::string pid = std::to_string(::getpid());
  sweep_leftovers(*folder, pid);

  // Removed when it goes unpublished: on every failure below.
  os::StagedFile work(folder, std::string(kWorkFilePrefix) + pid + "-" + std::to_string(work_file_counter.fetch_add(1)) +
                                  std::string(kWorkFileSuffix));
  auto out = work.create(0666);
  if (!out) return told(out.error(), before->size);
  int write_error = 0;
  auto filled = fill(**out, source, write_error);
  auto closed = (*out)->close();
  if (!filled) {
    work.discard();  // what is free is told without the cut copy
    return base::fail(filled.error() + os::output_fault_detail(write_error, wanted, before->size));
  }
  if (!closed) {
    work.discard();
    return told(closed.error(), before->size);
  }

  auto after = env.file_info(source, os::Follow::Yes);
  if (!after) return base::fail(after.error().text());
  if (file_stamp(*after) != stamp) return fail_with(kSourceChanged);

  // A hard link never replaces a name another copy took meanwhile; file
  // systems without links get a no-replace rename, and without that an
  // exclusive create and a copy (os/outputs.h).
  auto chosen = work.publish_numbered([&](unsigned n) { return archive_candidate_name(name, n); },
                                      kMaxArchiveNameAttempts - 1);
  if (!chosen) {
    if (chosen.error().code == EEXIST) return fail_with(kTooManyConflicts);
    work.discard();
    return told(chosen.error(), before->size);
  }
  // The bytes were flushed before the name was given; a folder that cannot
  // flush its names still holds the finished copy, which is the result.
  base::ignore_result(folder->sync(), "the copy stands complete under its name");
  std::string result = *canonical;
  if (result.back() != '/') result += '/';
  result += *chosen;
  return base::utf8_lossy(result);
}

}  // namespace native_runtime::workbench::folders

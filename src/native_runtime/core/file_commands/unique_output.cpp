/*
 * Saves bytes into a folder under the requested name or, if that is taken, under the same name
 * with a number before the extension. Both entry points check the texts, open the folder through
 * the gate, split the name, ask whether the name is refused, and then loop over numbers until a
 * create succeeds. A name collision moves on to the next number, while other errors end the call.
 * The pair variant runs both files through one loop, so they end up with the same number. Answers
 * are built from the folder text as received.
 */
#include "native_runtime/core/file_commands/unique_output.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/core/file_commands/output_names.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"

namespace native_runtime::core::file_commands {

namespace {

namespace fs = std::filesystem;

// A view of the vector's own buffer, not a copy, so it must not outlive `bytes` or a change to it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A std::string can carry a NUL in its middle, where a C path call would cut the text short and
// act on a different name than the one checked.
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Number 0 gives the plain name. With stem "report" and extension "pdf", n = 2 gives
// "report_2.pdf"; without an extension no dot is added.
std::string candidate_name(const FileNameParts& parts, int n) {
  std::string name = parts.stem;
  if (n > 0) name += "_" + std::to_string(n);
  if (parts.extension) name += "." + *parts.extension;
  return name;
}

// Files are created through `opened`, while `shown` goes into the answer, so the caller sees its
// own folder text again.
struct PreparedFolder {
  data_folder::GatedFolder opened;
  std::string shown;  // the folder text as received
};

// A refusal by the gate passes on the gate's own text; a failure at another step becomes a
// directory error. A code of 0 holds no errno, so ENOTDIR stands in to give the message a cause.
base::Result<PreparedFolder> prepare_folder(os::Env& env, const std::string& directory) {
  auto opened = data_folder::open_gated_folder(env, directory, true);
  if (opened) return PreparedFolder{std::move(*opened), directory};
  const auto& error = opened.error();
  if (error.step == data_folder::GatedFolderStep::Gate) return base::fail(error.text);
  return base::fail("Failed to create directory: " + base::os_error_text(error.code ? error.code : ENOTDIR));
}

constexpr std::string_view kRefusedName = "Path outside allowed directories";

// Result of one create attempt: either `file` is set and `error` is 0, or `file` is null and
// `error` tells why.
struct Created {
  std::unique_ptr<os::WritableFile> file;
  int error = 0;  // errno when there is no file
};

std::string create_error(std::string_view what, int error) { return std::string(what) + base::os_error_text(error); }

// User outputs: readable as the user's umask allows.
constexpr std::uint32_t kOutputMode = 0666;

// Whether the names of a call may be written in the folder at all: some names
// are refused wherever they are. The numbered names of one call share the
// base name's verdict, so it is asked once.
bool refused_name(os::Env& env, const PreparedFolder& folder, const std::string& name) {
  return data_folder::is_protected_write_target(env, folder.opened.path / name);
}

// Returns the bare errno rather than a message, because the callers must tell EEXIST (try the next
// number) from failures that end the call.
Created create_new(const PreparedFolder& folder, const std::string& name) {
  auto file = folder.opened.folder->create_file(name, kOutputMode);
  if (!file) return {nullptr, file.error().code};
  return {std::move(*file), 0};
}

// Success means written, synced and closed, in that order. The close is checked too, since a file
// system may report a failed write only then. After a failure the caller has to delete the partial
// file.
base::Status write_and_sync(os::WritableFile& file, const std::vector<std::uint8_t>& bytes) {
  if (auto written = os::write_all(file, as_text(bytes)); !written) return base::fail(written.error().text());
  if (auto synced = file.sync(); !synced) return base::fail(synced.error().text());
  if (auto closed = file.close(); !closed) return base::fail(closed.error().text());
  return base::ok();
}

std::string shown_path(os::Env& env, const PreparedFolder& folder, const std::string& name) {
  return os::answer_path(env, *folder.opened.folder, folder.shown, name);
}

}  // namespace

base::Result<std::string> write_unique_file_bytes(os::Env& env, const std::string& directory,
                                                  const std::string& file_name, const std::vector<std::uint8_t>& bytes) {
  if (holds_nul(directory) || holds_nul(file_name)) return base::fail("Invalid path");
  if (!is_single_component(file_name)) return base::fail("Output file name must not contain a path");
  // Checked before any folder is made: such a name cannot be written.
  if (base::holds_unsafe_name_character(directory)) return base::fail("Invalid path");
  if (base::holds_unsafe_name_character(file_name)) return base::fail("Invalid output file name");
  auto folder = prepare_folder(env, directory);
  if (!folder) return base::fail(folder.error());
  auto parts = split_file_name(file_name);
  if (!parts) return base::fail("Invalid output file name");
  if (refused_name(env, *folder, file_name)) return base::fail(std::string(kRefusedName));

  // Tries number 0 and then 1 to 9,999, so "report.pdf" can end as "report_9999.pdf" at most
  // before the call gives up.
  for (int n = 0; n < kUniqueNameAttempts; ++n) {
    // The first attempt takes the name exactly as received instead of putting it together again
    // from its parts.
    const std::string name = n == 0 ? file_name : candidate_name(*parts, n);
    Created created = create_new(*folder, name);
    if (!created.file) {
      if (created.error == EEXIST) continue;
      return base::fail(create_error("Failed to create output file: ", created.error));
    }
    if (auto written = write_and_sync(*created.file, bytes); !written) {
      // The handle is dropped before the name is removed, so no open file is left behind the
      // deleted entry.
      created.file.reset();
      base::ignore_result(folder->opened.folder->remove(name), "cleanup; the failure is returned");
      return base::fail("Failed to write output file: " + written.error());
    }
    return shown_path(env, *folder, name);
  }
  return base::fail("Unable to reserve a unique output file name");
}

base::Result<UniqueFilePairResult> write_unique_file_pair(os::Env& env, const std::string& directory,
                                                          const std::string& first_file_name,
                                                          const std::vector<std::uint8_t>& first_bytes,
                                                          const std::string& second_file_name,
                                                          const std::vector<std::uint8_t>& second_bytes) {
  // Sizes are checked before the disk is touched; content of exactly kMaxPairedOutputBytes still
  // passes.
  if (holds_nul(directory) || holds_nul(first_file_name) || holds_nul(second_file_name) ||
      first_bytes.size() > kMaxPairedOutputBytes || second_bytes.size() > kMaxPairedOutputBytes)
    return base::fail("Invalid paired output request");
  // Equal names would make the second create collide with the first file at each number until the
  // attempts ran out.
  if (first_file_name == second_file_name || !is_single_component(first_file_name) ||
      !is_single_component(second_file_name))
    return base::fail("Output file names must be distinct base names without paths");
  // Checked before any folder is made: such a name cannot be written.
  if (base::holds_unsafe_name_character(directory)) return base::fail("Invalid paired output request");
  if (base::holds_unsafe_name_character(first_file_name)) return base::fail("Invalid first output name");
  if (base::holds_unsafe_name_character(second_file_name)) return base::fail("Invalid second output name");
  auto folder = prepare_folder(env, directory);
  if (!folder) return base::fail(folder.error());
  auto first_parts = split_file_name(first_file_name);
  if (!first_parts) return base::fail("Invalid first output name");
  auto second_parts = split_file_name(second_file_name);
  if (!second_parts) return base::fail("Invalid second output name");
  // Both names are asked about before either file is created, so a refusal of the second cannot
  // leave the first one behind.
  if (refused_name(env, *folder, candidate_name(*first_parts, 0)) ||
      refused_name(env, *folder, candidate_name(*second_parts, 0))) {
    return base::fail(std::string(kRefusedName));
  }

  // One number serves both names. If "a.srt" is free but "a.txt" is taken, the new "a.srt" is
  // removed again and the next try is "a_1.srt" with "a_1.txt".
  for (int n = 0; n < kUniqueNameAttempts; ++n) {
    const std::string first_name = candidate_name(*first_parts, n);
    const std::string second_name = candidate_name(*second_parts, n);
    os::Folder& out = *folder->opened.folder;

    Created first = create_new(*folder, first_name);
    if (!first.file) {
      if (first.error == EEXIST) continue;
      return base::fail(create_error("Failed to create refined subtitle output: ", first.error));
    }
    if (auto written = write_and_sync(*first.file, first_bytes); !written) {
      first.file.reset();
      base::ignore_result(out.remove(first_name), "cleanup; the failure is returned");
      return base::fail("Failed to write refined subtitle output: " + written.error());
    }
    first.file.reset();

    Created second = create_new(*folder, second_name);
    if (!second.file) {
      // The first file is already complete here, so it goes before either outcome: a retry under
      // the next number or an error.
      base::ignore_result(out.remove(first_name), "cleanup; the failure is returned");
      if (second.error == EEXIST) continue;
      return base::fail(create_error("Failed to create refined text output: ", second.error));
    }
    if (auto written = write_and_sync(*second.file, second_bytes); !written) {
      // Both files exist at this point, and a failed pair must leave neither of them.
      second.file.reset();
      base::ignore_result(out.remove(second_name), "cleanup; the failure is returned");
      base::ignore_result(out.remove(first_name), "cleanup; the failure is returned");
      return base::fail("Failed to write refined text output: " + written.error());
    }
    return UniqueFilePairResult{shown_path(env, *folder, first_name), shown_path(env, *folder, second_name)};
  }
  return base::fail("Unable to reserve paired output file names");
}

}  // namespace native_runtime::core::file_commands

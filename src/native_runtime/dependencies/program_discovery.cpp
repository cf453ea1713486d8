/*
 * Turns user-given text, the search path and folder listings into possible program paths, then
 * checks a chosen program by its file stamp or by a timed run. The path builders do not check that
 * the program they name exists, so that is left to the caller. Candidates carry a label for their
 * source, and de-duplication keeps the earliest, so the order in which they are gathered sets the
 * priority. No function keeps state between calls.
 */
#include "native_runtime/dependencies/program_discovery.h"

#include <dirent.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "base/strings.h"
#include "base/utf8.h"
#include "os/env.h"
#include "os/output_readers.h"
#include "os/process.h"

namespace native_runtime::dependencies {

std::optional<std::string> env_text(const os::Env& env, std::string_view name) {
  auto value = env.variable(name);
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::vector<std::filesystem::path> find_in_dirs_with_subdirs(std::string_view location, std::string_view name) {
  // Blanks are trimmed once, before the quotes, so a blank inside the quotes stays: a quoted text
  // that starts with a blank fails the leading slash test below.
  std::string_view text = base::trim_unicode(location);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty() || text.find('\0') != std::string_view::npos || text.front() != '/') return {};
  const std::filesystem::path path(text);
  std::error_code ec;
  // A failed lookup also counts as not a folder, so a missing path comes back unchanged as the
  // executable.
  if (!std::filesystem::is_directory(path, ec)) return {path};
  return {path / name, path / "bin" / name, path / "program" / name};
}

std::vector<std::filesystem::path> split_search_path(std::string_view text) {
  std::vector<std::filesystem::path> out;
  std::size_t start = 0;
  // The bound is inclusive because start may equal the size after a trailing colon; that last
  // entry is empty and dropped. For "/a:/b" start goes 0, 3, 6 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    start = end + 1;
  }
  return out;
}

std::vector<std::filesystem::path> search_path_dirs(const os::Env& env) {
  auto path = env.variable("PATH");
  if (!path) return {};
  return split_search_path(*path);
}

std::vector<Candidate> dedup_candidates(std::vector<Candidate> candidates) {
  std::set<std::string> seen;
  std::vector<Candidate> out;
  for (auto& candidate : candidates) {
    // The lower-cased text is only the key; the kept candidate retains its own spelling and label.
    if (seen.insert(base::ascii_lower(base::utf8_lossy(candidate.path.native()))).second) {
      out.push_back(std::move(candidate));
    }
  }
  return out;
}

std::optional<FileStamp> read_file_stamp(os::Env& env, const std::filesystem::path& path) {
  auto info = env.file_info(path, os::Follow::Yes);
  if (!info || info->kind == os::FileKind::Directory) return std::nullopt;
  return FileStamp{info->size, info->modified_ns};
}

std::optional<std::vector<std::uint8_t>> run_version_probe(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kPoll{20};
  // A bare name would go through the PATH lookup: only run what was found.
  if (!program.is_absolute()) return std::nullopt;
  // Taken before the spawn, so starting the process counts against the timeout too.
  const auto started = Clock::now();
  os::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.stdout_mode = os::Stdio::Pipe;
  auto spawned = os::spawn(options);
  if (!spawned) return std::nullopt;
  os::Child child = std::move(*spawned);

  std::promise<std::vector<std::uint8_t>> promise;
  std::future<std::vector<std::uint8_t>> head = promise.get_future();
  try {
    // Reading runs beside the wait, as a child facing a full pipe could block and never exit. The
    // thread owns the pipe and the promise, so it can outlive this call.
    std::thread(os::capture_pipe_head, child.take_stdout(), std::move(promise)).detach();
  } catch (...) {
    // Thread creation can throw while the child already runs, so the child is ended here.
    os::kill_process_tree_and_reap(child);
    return std::nullopt;
  }

  auto end_tree = [&] {
    os::kill_process_tree(static_cast<std::uint32_t>(child.pid()));
    base::ignore_result(child.wait(), "only reaps the child; its exit status is not needed");
  };
  std::optional<os::ExitStatus> status;
  while (!status) {
    const auto elapsed = Clock::now() - started;
    if (elapsed >= timeout) {
      end_tree();
      return std::nullopt;
    }
    // Rounded up so that a remainder under 1 ms does not become a zero wait. With 50 ms allowed
    // and 40 used, the next wait is 10 ms, not 20.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - elapsed);
    if (!child.await_exit(std::min(kPoll, left))) continue;
    // Nothing the probe started outlives it.
    auto reaped = os::reap_with_process_group(child);
    if (!reaped) return std::nullopt;
    status = *reaped;
  }
  if (!status->success()) return std::nullopt;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - (Clock::now() - started));
  // The time left may be zero or negative by now; the 1 ms floor still gives finished output a
  // chance to arrive.
  if (head.wait_for(std::max(left, std::chrono::milliseconds(1))) != std::future_status::ready) return std::nullopt;
  return head.get();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Text ending in a line break gives no extra empty line, but inner empty lines are kept:
  // "a\n\nb\n" gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t index = 0;
  // The index moves by whole code points, so the cut does not split a multi-byte character.
  for (std::size_t taken = 0; taken < count && index < text.size(); ++taken) {
    (void)base::next_code_point(text, index);
  }
  return std::string(text.substr(0, index));
}

std::vector<std::filesystem::path> prefixed_folder_candidates(const std::filesystem::path& folder,
                                                              std::string_view prefix,
                                                              const std::filesystem::path& tail,
                                                              std::size_t max_count) {
  std::vector<std::filesystem::path> candidates;
  if (max_count == 0) return candidates;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return candidates;
  while (candidates.size() < max_count) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // the end, or an unreadable entry: the listing stops either way
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    const std::string name = base::ascii_lower(base::utf8_lossy(raw));
    if (!name.starts_with(prefix)) continue;
    // Built from the raw name, since the lower-cased one may not exist on a case-sensitive file
    // system.
    candidates.push_back(folder / std::filesystem::path(std::string(raw)) / tail);
  }
  return candidates;
}

}  // namespace native_runtime::dependencies

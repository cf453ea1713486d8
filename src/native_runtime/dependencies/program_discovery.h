#pragma once
// Building blocks for finding outside programs (ffmpeg, soffice): labelled
// candidates from user-given locations, the search path and fixed folders,
// de-duplication, file stamps for cache checks, and a bounded version probe.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os {
class Env;
}

namespace native_runtime::dependencies {

struct Candidate {
  std::filesystem::path path;
  std::string label;  // the source the candidate came from, reported as the runtime's source
};

// The value of an environment variable of `env` when it is set and valid UTF-8.
std::optional<std::string> env_text(const os::Env& env, std::string_view name);

// Candidates for one user-given location: blanks, then double quotes, are
// removed at both ends; an empty, NUL-holding or relative text gives nothing;
// an existing folder gives folder/name, folder/bin/name, folder/program/name;
// anything else is taken as the executable itself.
std::vector<std::filesystem::path> find_in_dirs_with_subdirs(std::string_view location, std::string_view name);

// Absolute entries of a search-path text (":"-separated); empty and relative
// entries are dropped, duplicates kept.
std::vector<std::filesystem::path> split_search_path(std::string_view text);
// The same for the Env's PATH.
std::vector<std::filesystem::path> search_path_dirs(const os::Env& env);

// Keeps the first candidate of each path, paths compared after ASCII lower-casing.
std::vector<Candidate> dedup_candidates(std::vector<Candidate> candidates);

// Size and last-write time (following links); nothing when unreadable or a folder.
struct FileStamp {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_ns;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> read_file_stamp(os::Env& env, const std::filesystem::path& path);

// Runs `program` with `args` (stdin and stderr to nothing), keeping the first
// 4096 bytes of its standard output read on a detached reader thread. The
// child is polled every 20 ms; past `timeout` (or when polling fails) its whole
// process tree is ended and nothing is returned. A non-zero exit, or output
// that does not arrive within the time left (at least 1 ms), gives nothing.
std::optional<std::vector<std::uint8_t>> run_version_probe(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::chrono::milliseconds timeout);

// Lines of the text (split at "\n", a "\r" before it dropped).
std::vector<std::string_view> split_lines(std::string_view text);

// Up to `max_count` paths `folder/<entry>/<tail>` for the entries whose
// lower-cased name starts with `prefix` (given in lower case), in listing order.
std::vector<std::filesystem::path> prefixed_folder_candidates(const std::filesystem::path& folder,
                                                              std::string_view prefix,
                                                              const std::filesystem::path& tail,
                                                              std::size_t max_count);

// The first `count` characters of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace native_runtime::dependencies

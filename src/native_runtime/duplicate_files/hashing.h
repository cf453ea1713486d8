#pragma once
// Reading the candidates of a duplicate scan: the digest passes that split a
// group of alike files by SHA-256 (of a head and a tail sample, or of the
// whole file), the checked open of one candidate and the byte comparison of
// two open files. Recycling uses the open and the comparison too.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/duplicate_files/registry.h"
#include "os/digest.h"
#include "os/dir_handle.h"
#include "os/fd.h"

namespace native_runtime::duplicate_files {

inline constexpr std::string_view kCannotReadInUse = "Cannot read file; it may be in use";
inline constexpr std::string_view kCannotInspectFile = "Cannot inspect file";
inline constexpr std::string_view kCannotReadFile = "Cannot read file";
inline constexpr std::string_view kProtectedFile = "Protected file";
inline constexpr std::string_view kCannotReadKeeper = "Cannot read keeper";
inline constexpr std::string_view kCannotReadDuplicate = "Cannot read duplicate";
inline constexpr std::string_view kHashWorkerFailed = "Hash worker failed";
inline constexpr std::uint64_t kSampleBytes = 4096;
inline constexpr std::uint64_t kWholeReadLimit = 8192;
inline constexpr std::size_t kBlockBytes = 65536;
inline constexpr std::size_t kTwoWorkersFrom = 16;

// One file a digest pass works: its path and the device of the scan root it
// was found under (none: the path is checked component by component).
struct Candidate {
  std::string path;
  std::optional<std::uint64_t> root_device;
  // The digest of a file of at most 8192 bytes, read whole while sampling,
  // so the full pass never reads it again.
  std::optional<os::Sha256Digest> whole_digest;
};
using CandidateGroup = std::vector<Candidate>;

struct OpenCandidate {
  os::UniqueFd fd;
  os::FileInfo info;  // of the open file
};

// Opens a regular file for reading when no link leads to it, it lies on a
// local mount (or on the device of the scan root it was found under), it is
// neither read-only, hidden nor in a protected folder, and it has one link.
base::Result<OpenCandidate> open_duplicate_candidate(os::Env& env, std::string_view path,
                                                     std::optional<std::uint64_t> root_device = std::nullopt);

// The same for a file the scan's walk found, whose path text already met
// the protected-folder rules there.
base::Result<OpenCandidate> open_walked_candidate(os::Env& env, std::string_view path,
                                                  std::optional<std::uint64_t> root_device);

// Splits the group by digest: the lists of two or more files that share
// one, in ascending digest order. Groups of 16 or more are worked by two
// workers of the process's hashing pool, smaller ones by the caller's thread.
base::Result<std::vector<CandidateGroup>> split_group_by_digest(CandidateGroup group, bool sample,
                                                                DuplicateScanState& state);

// Whether the two open files hold the same bytes, read from their start in
// blocks of 64 KiB; every block read counts twice in `read_bytes`.
base::Result<bool> compare_file_contents(int keeper_fd, int other_fd, DuplicateScanState& state);

// The two blocks a comparison reads into, zero-filled once and kept by a
// caller that compares many files.
struct ComparisonBuffers {
  ComparisonBuffers();
  std::vector<char> keeper;
  std::vector<char> other;
};

// The same for two files the scan opened, with the sizes their opens read:
// no second stat, and no read past the known size.
base::Result<bool> compare_open_candidates(const OpenCandidate& keeper, const OpenCandidate& other,
                                           ComparisonBuffers& buffers, DuplicateScanState& state);

}  // namespace native_runtime::duplicate_files

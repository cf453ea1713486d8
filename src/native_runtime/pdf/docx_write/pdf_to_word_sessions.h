#pragma once
// The write sessions that bring a Word package the front end built into a
// folder: ordered chunks into a hidden partial file (".plovarix-docx-<id>
// .partial", created new and private), the package check, then publishing
// under the requested name or the first free "<stem>_<n>.docx", never
// replacing a file. One session at a time, refused from 600 s after its
// begin on; the partial file goes with every session that ends unpublished.
//
// Locks: the table's first, then a session's; never the other way round.
// A session's lock serialises its appends and the one taking of its partial
// (by finalize, discard or expiry), so a chunk is written whole or refused.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"
#include "os/outputs.h"

namespace native_runtime::pdf::docx_write {

inline constexpr std::uint64_t kMinExpectedBytes = 100;
inline constexpr std::uint64_t kMaxExpectedBytes = 67108864;
inline constexpr std::size_t kMaxChunkBytes = 2097152;
inline constexpr std::chrono::milliseconds kSessionLifetime{600000};
inline constexpr unsigned kLastOutputNumber = 9999;
inline constexpr std::string_view kPartialPrefix = ".plovarix-docx-";
inline constexpr std::string_view kPartialSuffix = ".partial";

// The requested file name's stem (the name without ".docx"), or
// "pdf-to-word:output-name". Nothing is cleaned: a name that fails is
// refused whole.
base::Result<std::string> validate_docx_output_name(std::string_view file_name);

// The folder a session writes into: gated, reached without following any
// link (a link as the folder or above it is refused), made when missing,
// and gated again where it really is.
struct PdfToWordFolder {
  std::shared_ptr<os::Folder> folder;
  std::filesystem::path path;  // canonical, as resolved
};
base::Result<PdfToWordFolder> resolve_pdf_to_word_output_dir(os::Env& env, std::string_view directory);

struct PdfToWordPartial;
// Publishes a finished partial under its requested name or the first free
// numbered one: the published path.
base::Result<std::string> publish_pdf_to_word_output(os::Env& env, PdfToWordPartial& partial);

// The partial file of a live session. Dropping it closes the file and
// removes the partial name (gone already once published).
struct PdfToWordPartial {
  os::StagedFile staged;
  std::unique_ptr<os::WritableFile> file;
  std::filesystem::path directory;  // the canonical folder
  std::string file_name;            // as requested, ending with ".docx"
  std::uint64_t expected_bytes = 0;
  std::uint64_t received_bytes = 0;  // also where the next chunk starts
};

struct PdfToWordSession {
  std::uint64_t deadline_millis = 0;  // monotonic; never extended
  std::atomic<bool> cancelled{false};
  std::mutex lock;
  std::optional<PdfToWordPartial> partial;  // taken by finalize, discard or expiry
};

class PdfToWordSessions {
 public:
  // `env` must outlive the table.
  explicit PdfToWordSessions(os::Env& env);
  PdfToWordSessions(const PdfToWordSessions&) = delete;
  PdfToWordSessions& operator=(const PdfToWordSessions&) = delete;

  // The new session's id: 48 lower-case hexadecimal digits.
  base::Result<std::string> begin_pdf_to_word_session(std::string_view directory, std::string_view file_name,
                                                      std::uint64_t expected_bytes);
  base::Status append_pdf_to_word_session(std::string_view id, std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes);
  // The published file's path.
  base::Result<std::string> finalize_pdf_to_word_session(std::string_view id);
  // Never fails; an id never issued, or ended, changes nothing.
  void discard_pdf_to_word_session(std::string_view id);

  // The live session, or "pdf-to-word:session" (unregistered) or
  // "pdf-to-word:cancelled" (cancelled, or its deadline reached). The
  // table is not changed.
  base::Result<std::shared_ptr<PdfToWordSession>> check_pdf_to_word_session(std::string_view id);

  // The expiry task of a begun session: `id` is discarded once its lifetime
  // has passed on the Env's clock (a session ended by then is not there).
  void expire_pdf_to_word_session(std::string id);

  // For tests: runs once finalize has checked a package, before it decides
  // to publish.
  void set_check_hook(std::function<void()> hook);
  std::size_t size() const;

  struct Table;

 private:
  os::Env& env_;
  std::shared_ptr<Table> table_;
};

}  // namespace native_runtime::pdf::docx_write

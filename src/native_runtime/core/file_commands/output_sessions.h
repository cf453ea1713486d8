#pragma once
// Chunked output sessions: the front end opens a session (a hidden partial
// file in the canonical destination folder), appends chunks in order, and a
// finishing command of the PDF or image tools takes the session out of its
// table. The service holds two tables, each with its own lock and id counter
// starting at 0; the application makes one at assembly.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::core::file_commands {

inline constexpr std::size_t kMaxOpenPdfEnhanceSessions = 4;
inline constexpr std::uint64_t kMaxPdfEnhanceBytes = 104'857'600;  // 100 MiB
inline constexpr std::uint64_t kMaxIconArchiveBytes = 33'554'432;  // 32 MiB
inline constexpr int kSessionNameAttempts = 10'000;
// A PDF-enhance session without a chunk for this long is abandoned: the
// next begin drops it, so forgotten sessions cannot block the tool.
inline constexpr std::uint64_t kPdfEnhanceIdleMillis = 600'000;

struct PdfEnhanceWriteSession {
  std::shared_ptr<os::Folder> folder;  // the destination, held open
  std::string partial_name;
  std::filesystem::path partial_path;  // where it was made, for messages
  std::filesystem::path directory;     // canonical
  std::string file_name;               // as received
  std::unique_ptr<os::WritableFile> file;  // every chunk is written through it
  std::uint32_t expected_pages = 0;
  std::uint64_t written = 0;
  std::uint64_t last_used_ms = 0;  // begin or the latest chunk, on the Env's monotonic clock
};

struct IconArchiveWriteSession {
  std::shared_ptr<os::Folder> folder;  // the destination, held open
  std::string partial_name;
  std::filesystem::path partial_path;  // where it was made, for messages
  std::filesystem::path directory;     // canonical
  std::string file_name;               // as received
  // Every chunk is written through it.
  std::shared_ptr<os::WritableFile> file;
  // Held across each append, so appends to one session never interleave;
  // a finishing command may take it too before it reads the file.
  std::shared_ptr<std::mutex> append_lock = std::make_shared<std::mutex>();
};

// ".plovarix-pdf-enhance-<pid>-<id>.part" / ".plovarix-icon-<pid>-<id>.part"
std::string pdf_enhance_partial_name(std::uint64_t session_id);
std::string icon_archive_partial_name(std::uint64_t session_id);

class OutputSessions {
 public:
  // The gate takes its folders from `env`, which must outlive the service.
  explicit OutputSessions(os::Env& env) : env_(env) {}
  OutputSessions(const OutputSessions&) = delete;
  OutputSessions& operator=(const OutputSessions&) = delete;

  os::Env& env() const { return env_; }

  // Bodies of the commands.
  base::Result<std::uint64_t> begin_pdf_enhance_write(const std::string& directory, const std::string& file_name,
                                                      std::uint32_t expected_pages);
  base::Status append_pdf_enhance_chunk(std::uint64_t session_id, const std::vector<std::uint8_t>& bytes);
  base::Status discard_pdf_enhance_write(std::uint64_t session_id);
  base::Result<std::uint64_t> begin_icon_archive_write(const std::string& directory, const std::string& file_name);
  base::Status append_icon_archive_chunk(std::uint64_t session_id, const std::vector<std::uint8_t>& bytes);

  // For the finishing and discarding commands of the PDF and image tools:
  // removes the session under the table's lock; a second call finds nothing.
  std::optional<PdfEnhanceWriteSession> take_pdf_enhance_write_session(std::uint64_t session_id);
  std::optional<IconArchiveWriteSession> take_icon_archive_write_session(std::uint64_t session_id);

  // At exit: every PDF-enhance session still open is dropped and its
  // partial file deleted.
  void discard_open_pdf_enhance_sessions();

 private:
  template <class Session>
  struct Table {
    std::mutex lock;
    std::map<std::uint64_t, Session> sessions;
    std::atomic<std::uint64_t> next_id{0};
  };

  os::Env& env_;
  Table<PdfEnhanceWriteSession> pdf_;
  Table<IconArchiveWriteSession> icon_;
};

}  // namespace native_runtime::core::file_commands

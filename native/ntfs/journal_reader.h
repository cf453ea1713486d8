#pragma once
// The change journal of a volume: its id and USN range, and reads of its
// records one buffer at a time, each with a time limit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ntfs/ntfs.h"
#include "ntfs/usn_record.h"
#include "ntfs/volume.h"

namespace native::ntfs {

inline constexpr uint32_t journal_reason_mask = 0x1BB07;
inline constexpr size_t journal_buffer_size = 131072;

// One journal read at a time; `event` is a descriptor that polls readable
// when the read has finished.
class JournalSource {
 public:
  virtual ~JournalSource() = default;
  virtual bool is_open() const = 0;
  virtual int event() const = 0;
  virtual bool start_read(int64_t usn, uint64_t bytes_to_wait_for) = 0;
  virtual bool finish_read(std::vector<UsnRecord>& records, int64_t& next_usn) = 0;
  virtual void cancel_read() = 0;
};

struct JournalState {
  uint64_t journal_id = 0;
  int64_t lowest_valid_usn = 0;
  int64_t next_usn = 0;
};

// Where the journal lives: /$Extend/$UsnJrnl with its $Max and $J streams.
// A USN is a byte offset in $J.
class JournalFile {
 public:
  static std::optional<JournalFile> open(const Volume& volume);
  const JournalState& state() const { return state_; }
  const Stream& records() const { return j_; }

 private:
  JournalState state_;
  Stream j_;
};

// The journal of a volume as the file system would serve it: records from the
// asked USN, whole ones only, those whose reason meets the mask.
class JournalReader : public JournalSource {
 public:
  JournalReader(const std::string& volume, uint64_t journal_id);
  ~JournalReader() override;
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;

  bool is_open() const override { return volume_.has_value() && event_ >= 0; }
  int event() const override { return event_; }
  bool start_read(int64_t usn, uint64_t bytes_to_wait_for) override;
  bool finish_read(std::vector<UsnRecord>& records, int64_t& next_usn) override;
  void cancel_read() override;

 private:
  // Fills the buffer from the journal; the byte count, or -1 with errno set.
  long long fill(int64_t usn);

  std::optional<Volume> volume_;
  int event_ = -1;
  uint64_t journal_id_;
  std::vector<uint8_t> buffer_;
  std::thread read_;
  bool pending_ = false;
  long long transferred_ = 0;
  int error_ = 0;
  int last_error_ = 0;
};

// The limits of one read loop; the clock can be replaced in tests.
struct JournalLimits {
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds wait_step{100};
  uint64_t max_records = 1000000;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The loop of ntfs_read_journal over any source (arguments already checked).
int read_journal(JournalSource& source, int64_t first_usn, int64_t end_usn, void* context,
                 ntfs_journal_entry_fn on_entry, ntfs_cancel_fn cancelled, int64_t* usn_reached,
                 const JournalLimits& limits = {});

// The journal's id and range; none when the volume has no journal.
std::optional<JournalState> query_journal(const std::string& volume);

}  // namespace native::ntfs

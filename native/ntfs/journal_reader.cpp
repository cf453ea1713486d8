#include "ntfs/journal_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace native::ntfs {

namespace {

constexpr uint64_t extend_record = 11;
constexpr uint64_t journal_page = 4096;

uint64_t record_number(uint64_t reference) { return reference & 0xFFFFFFFFFFFFull; }

void drain(int fd) {
  uint64_t value;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

void signal(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The reason field of a record of a known version; all bits for others, so
// the parser sees (and skips) them.
uint32_t reason_of(const uint8_t* record, size_t length) {
  const uint16_t major = load_u16(record + 4);
  if (major == 2 && length >= 44) return load_u32(record + 40);
  if (major == 3 && length >= 60) return load_u32(record + 56);
  return ~uint32_t{0};
}

}  // namespace

std::optional<JournalFile> JournalFile::open(const Volume& volume) {
  auto reference = volume.find_in_directory(extend_record, u"$UsnJrnl");
  if (!reference) return std::nullopt;
  const uint64_t number = record_number(*reference);
  auto record = volume.read_record(number);
  if (!record) return std::nullopt;
  const uint16_t sequence = static_cast<uint16_t>(*reference >> 48);
  if ((load_u16(record->data() + 22) & 1) == 0 || (sequence != 0 && load_u16(record->data() + 16) != sequence))
    return std::nullopt;
  auto file = volume.file_attributes(number, std::move(*record));
  if (!file) return std::nullopt;
  auto max = volume.stream_of(*file, attribute_data, u"$Max");
  auto j = volume.stream_of(*file, attribute_data, u"$J");
  if (!max || !j || j->size > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  auto header = volume.read_stream(*max, 0, 32);
  if (!header || header->size() < 32) return std::nullopt;

  JournalFile journal;
  journal.state_.journal_id = load_u64(header->data() + 16);
  journal.state_.next_usn = static_cast<int64_t>(j->size);
  // The journal's first record is where its first allocated run starts.
  uint64_t first = j->size;
  if (j->resident) first = 0;
  uint64_t vcn = 0;
  for (const Run& run : j->runs) {
    if (run.lcn) {
      first = std::min(first, vcn * volume.layout().cluster_size);
      break;
    }
    vcn += run.length;
  }
  const auto lowest = static_cast<int64_t>(load_u64(header->data() + 24));
  journal.state_.lowest_valid_usn = std::max(static_cast<int64_t>(first), lowest);
  journal.j_ = std::move(*j);
  return journal;
}

JournalReader::JournalReader(const std::string& volume, uint64_t journal_id)
    : journal_id_(journal_id), buffer_(journal_buffer_size, 0) {
  auto opened = Volume::open(volume);
  if (opened) volume_.emplace(std::move(*opened));
  event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

JournalReader::~JournalReader() {
  cancel_read();
  if (event_ >= 0) ::close(event_);
}

long long JournalReader::fill(int64_t usn) {
  auto journal = JournalFile::open(*volume_);
  if (!journal) {
    errno = ENOENT;
    return -1;
  }
  const JournalState& state = journal->state();
  if (state.journal_id != journal_id_) {
    errno = ESTALE;
    return -1;
  }
  if (usn < state.lowest_valid_usn) {
    errno = ERANGE;
    return -1;
  }
  const size_t room = buffer_.size() - 8;
  auto window = volume_->read_stream(journal->records(), static_cast<uint64_t>(usn), room);
  if (!window) {
    errno = EIO;
    return -1;
  }
  const uint64_t size = journal->records().size;
  uint64_t pos = static_cast<uint64_t>(usn);
  size_t out = 8;
  for (;;) {
    const uint64_t at = pos - static_cast<uint64_t>(usn);
    if (pos >= size || at >= window->size() || window->size() - at < 4) break;
    const size_t length = load_u32(window->data() + at);
    if (length == 0) {
      // The rest of the page is padding.
      pos = (pos / journal_page + 1) * journal_page;
      continue;
    }
    if (length < usn_record_minimum || length % 8 != 0 || length > size - pos) {
      errno = EIO;
      return -1;
    }
    if (length > window->size() - at) break;
    const uint8_t* record = window->data() + at;
    if (reason_of(record, length) & journal_reason_mask) {
      std::memcpy(buffer_.data() + out, record, length);
      out += length;
    }
    pos += length;
  }
  const uint64_t next = std::min(pos, size);
  std::memcpy(buffer_.data(), &next, 8);
  return static_cast<long long>(out);
}

bool JournalReader::start_read(int64_t usn, uint64_t) {
  cancel_read();
  drain(event_);
  last_error_ = 0;
  try {
    read_ = std::thread([this, usn] {
      transferred_ = fill(usn);
      error_ = transferred_ < 0 ? errno : 0;
      signal(event_);
    });
  } catch (const std::system_error& e) {
    last_error_ = e.code().value();
    signal(event_);
    return false;
  }
  pending_ = true;
  return true;
}

bool JournalReader::finish_read(std::vector<UsnRecord>& records, int64_t& next_usn) {
  records.clear();
  if (!pending_) {
    if (last_error_ != 0) errno = last_error_;
    return false;
  }
  read_.join();
  pending_ = false;
  if (transferred_ < 0) {
    errno = error_;
    return false;
  }
  const int64_t next = parse_usn_records({buffer_.data(), static_cast<size_t>(transferred_)}, records);
  if (next < 0) {
    errno = EIO;
    return false;
  }
  next_usn = next;
  return true;
}

void JournalReader::cancel_read() {
  if (!pending_) return;
  read_.join();
  pending_ = false;
}

int read_journal(JournalSource& source, int64_t first_usn, int64_t end_usn, void* context,
                 ntfs_journal_entry_fn on_entry, ntfs_cancel_fn cancelled, int64_t* usn_reached,
                 const JournalLimits& limits) {
  int64_t current = first_usn;
  uint64_t count = 0;
  std::vector<UsnRecord> records;
  uint16_t name[255];  // names are copied out: in the buffer they may be unaligned
  while (current < end_usn && !cancelled(context)) {
    const auto started = limits.now();
    source.start_read(current, 0);
    for (;;) {
      pollfd ready{source.event(), POLLIN, 0};
      const int n = ::poll(&ready, 1, static_cast<int>(limits.wait_step.count()));
      if (n > 0) break;
      if (n < 0 && errno != EINTR) {
        source.cancel_read();
        return -3;
      }
      if (cancelled(context)) {
        source.cancel_read();
        return 1;
      }
      // A read that stalls is a fault, not a stop the user asked for.
      if (limits.now() - started > limits.read_timeout) {
        source.cancel_read();
        return -3;
      }
    }
    int64_t next = 0;
    if (!source.finish_read(records, next) || next < current) return -3;
    for (const UsnRecord& r : records) {
      if (r.usn < first_usn || r.usn >= end_usn) continue;
      if (++count > limits.max_records) return -3;
      if (cancelled(context)) return 1;
      if (r.name_length < 1 || r.name_length > 255) continue;
      std::memcpy(name, r.name, 2 * size_t{r.name_length});
      const ntfs_journal_entry entry{r.file_reference, r.parent_reference, name, r.name_length, r.reason,
                                     r.attributes};
      if (on_entry(context, &entry) == 0) return 1;
    }
    if (next == current) return -3;
    current = std::min(next, end_usn);
  }
  *usn_reached = current;
  return cancelled(context) ? 1 : 0;
}

std::optional<JournalState> query_journal(const std::string& volume) {
  auto opened = Volume::open(volume);
  if (!opened) return std::nullopt;
  auto journal = JournalFile::open(*opened);
  if (!journal) return std::nullopt;
  return journal->state();
}

}  // namespace native::ntfs

/*
 * Streams the table through a ring of buffers, one read in flight per slot. Construction borrows
 * slots 0 and 1 for synchronous reads, builds the read plan from extents and skip ranges, then
 * starts planned reads on the slots. After that, next_batch finishes the oldest read, joins a
 * record cut at its end to the next buffer, and exposes whole records in place. The slot is
 * refilled on the following call, so a batch and the names parsed from it last until then. Once
 * error_text_ is set, no more batches come.
 */
#include "ntfs/mft_reader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ntfs/mft_bitmap.h"
#include "ntfs/volume_device.h"
#include "ntfs/volume_layout.h"

namespace native::ntfs {

namespace {

uint64_t round_up(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

MftReader::MftReader(const std::string& volume, Options options)
    : options_(options), slots_count_(slot_count(options.read_slots)) {
  auto device = VolumeDevice::open(volume, slots_count_);
  if (!device) {
    fail("open volume", device.error());
    return;
  }
  device_ = std::move(*device);
  open_mft_layout();
}

MftReader::MftReader(std::unique_ptr<Device> device, Options options)
    : device_(std::move(device)), options_(options), slots_count_(slot_count(options.read_slots)) {
  open_mft_layout();
}

MftReader::~MftReader() {
  // The device waits for reads still in flight before the buffers go.
  device_.reset();
  if (region_) ::munmap(region_, region_size_);
}

void MftReader::fail(const char* operation, int error) {
  error_text_ = std::string(operation) + " failed, error " + std::to_string(error);
}

// The slot must have no read in flight. A short read counts as a failure with EIO, so true means
// that all `length` bytes arrived.
bool MftReader::read_sync(size_t slot, uint64_t disk_offset, uint8_t* buffer, size_t length, int& error) {
  if (!device_->start_read(slot, disk_offset, buffer, length)) {
    error = errno;
    return false;
  }
  auto n = device_->finish_read(slot);
  if (!n) {
    error = errno;
    return false;
  }
  if (*n < length) {
    error = EIO;
    return false;
  }
  return true;
}

// The order matters: sizes before buffers, extents before the bitmap (read_record_by_number maps
// through them), and planned reads last, because the set-up reads use the buffers of slots 0 and
// 1.
void MftReader::open_mft_layout() {
  const ReadAt read = [this](uint64_t offset, uint8_t* buffer, size_t length, int& error) {
    return read_sync(0, offset, buffer, length, error);
  };
  auto layout = read_volume_layout(read);
  if (!layout) {
    error_text_ = layout.error();
    return;
  }
  sector_size_ = layout->sector_size;
  cluster_size_ = layout->cluster_size;
  record_size_ = layout->record_size;

  chunk_size_ = std::max<uint64_t>(4194304, cluster_size_);
  // Room before each buffer for the start of a record cut off by the previous read. Rounding keeps
  // the buffers aligned: 1024-byte records give 4096, so with 4 MiB chunks slot 1 starts at
  // 4198400 + 4096 = 4202496, a multiple of 4096.
  head_room_ = round_up(record_size_, std::max<uint64_t>(4096, sector_size_));
  region_size_ = (chunk_size_ + head_room_) * slots_count_;
  void* region = ::mmap(nullptr, region_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) {
    fail("VirtualAlloc", errno);
    region_size_ = 0;
    return;
  }
  region_ = static_cast<uint8_t*>(region);
  slots_.resize(slots_count_);
  for (size_t i = 0; i < slots_count_; ++i) slots_[i].buffer = region_ + i * (chunk_size_ + head_room_) + head_room_;

  auto table = read_table_start(read, *layout, slots_[0].buffer);
  if (!table) {
    error_text_ = table.error();
    return;
  }
  extents_ = std::move(table->location.extents);
  valid_data_length_ = table->location.valid_data_length;
  const std::vector<uint8_t>& record0 = table->record0;

  if (options_.use_bitmap) {
    BitmapAccess access{[this](uint64_t number) { return read_record_by_number(number); },
                        [this](const std::vector<Extent>& runs, uint64_t size) { return read_runs(runs, size); }};
    MftBitmap bitmap = read_mft_bitmap(record0, record_size_, cluster_size_, access);
    bitmap_ = std::move(bitmap.bytes);
    note_text_ = std::move(bitmap.note);
    skip_ranges_ = compute_skip_ranges(bitmap_, valid_data_length_, cluster_size_, record_size_);
  }

  read_plan_ = build_read_plan(extents_, skip_ranges_, valid_data_length_, cluster_size_, chunk_size_);
  // Slot i takes plan entry i, so finishing the slots in ring order from 0 returns the reads in
  // plan order.
  for (size_t i = 0; i < slots_count_; ++i)
    if (!start_planned_read(i)) return;
}

// Joins a record that may lie in several extents and applies the fixups only once it is whole. It
// reads through slot 1, so it must run before the planned reads start.
std::optional<std::vector<uint8_t>> MftReader::read_record_by_number(uint64_t number) {
  uint64_t offset;
  if (__builtin_mul_overflow(number, record_size_, &offset)) return std::nullopt;
  auto pieces = table_pieces(extents_, offset, record_size_);
  if (pieces.empty()) return std::nullopt;
  std::vector<uint8_t> record;
  record.reserve(record_size_);
  for (const Extent& piece : pieces) {
    // Sector-aligned reads around each piece.
    const uint64_t start = piece.offset / sector_size_ * sector_size_;
    const uint64_t end = round_up(piece.offset + piece.length, sector_size_);
    if (end - start > chunk_size_ + head_room_) return std::nullopt;
    int error = 0;
    if (!read_sync(1, start, slots_[1].buffer, end - start, error)) return std::nullopt;
    const uint8_t* from = slots_[1].buffer + (piece.offset - start);
    record.insert(record.end(), from, from + piece.length);
  }
  if (!apply_fixups(record.data(), record.size())) return std::nullopt;
  return record;
}

std::optional<std::vector<uint8_t>> MftReader::read_runs(const std::vector<Extent>& runs, uint64_t size) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  for (const Extent& run : runs) {
    uint64_t done = 0;
    while (done < run.length && bytes.size() < size) {
      const uint64_t piece = std::min<uint64_t>(run.length - done, chunk_size_);
      int error = 0;
      if (!read_sync(1, run.offset + done, slots_[1].buffer, piece, error)) return std::nullopt;
      // The whole piece is read but only the wanted part is kept: an 8192-byte run with `size`
      // 5000 reads 8192 bytes and keeps 5000.
      const uint64_t take = std::min<uint64_t>(piece, size - bytes.size());
      bytes.insert(bytes.end(), slots_[1].buffer, slots_[1].buffer + take);
      done += piece;
    }
  }
  if (bytes.size() != size) return std::nullopt;
  return bytes;
}

// True also when the plan is used up; the slot then stays not pending, which is how next_batch
// learns that it has reached the end.
bool MftReader::start_planned_read(size_t slot) {
  if (next_plan_entry_ >= read_plan_.size()) return true;
  const PlannedRead& entry = read_plan_[next_plan_entry_++];
  Slot& s = slots_[slot];
  s.length = entry.length;
  s.table_offset = entry.table_offset;
  if (!device_->start_read(slot, entry.disk_offset, s.buffer, entry.length)) {
    fail("reading the MFT", errno);
    return false;
  }
  s.pending = true;
  return true;
}

bool MftReader::next_batch() {
  batch_record_count_ = 0;
  if (!error_text_.empty()) return false;
  if (slot_to_reissue_ >= 0) {
    const auto slot = static_cast<size_t>(slot_to_reissue_);
    // Asking for a new batch gives up the last one, so its buffer may now be overwritten.
    slot_to_reissue_ = -1;
    if (!start_planned_read(slot)) return false;
  }
  while (error_text_.empty()) {
    const size_t index = current_slot_;
    Slot& slot = slots_[index];
    if (!slot.pending) return false;
    slot.pending = false;
    auto n = device_->finish_read(index);
    if (!n || *n < slot.length) {
      fail("reading the MFT", n ? EIO : errno);
      return false;
    }
    current_slot_ = (current_slot_ + 1) % slots_count_;
    // With carried bytes, position_ already stands at the start of the cut record, ahead of
    // table_offset, and must be kept.
    if (slot.carried == 0) position_ = slot.table_offset;
    const uint64_t remaining = valid_data_length_ > position_ ? valid_data_length_ - position_ : 0;
    const uint64_t available = *n + slot.carried;
    // Whole records within the valid data length: 1536 bytes of 1024-byte records give 1024 usable
    // and leave 512 to carry.
    const uint64_t usable = std::min(available, remaining) / record_size_ * record_size_;
    Slot& next = slots_[current_slot_];
    // Only a pending read that continues at the very next table byte can complete the cut record;
    // across a skipped range the tail is not joined. The copy goes below next.buffer, clear of the
    // read in flight there, and fits because the tail is shorter than a record.
    if (available < remaining && usable < available && next.pending &&
        next.table_offset == slot.table_offset + *n) {
      const size_t partial = available - usable;
      std::memmove(next.buffer - partial, slot.buffer - slot.carried + usable, partial);
      next.carried = partial;
    }
    batch_start_ = slot.buffer - slot.carried;
    batch_first_record_ = static_cast<uint32_t>(position_ / record_size_);
    batch_record_count_ = usable / record_size_;
    slot.carried = 0;
    position_ += usable;
    if (batch_record_count_ > 0) {
      slot_to_reissue_ = static_cast<long>(index);
      return true;
    }
    if (!start_planned_read(index)) return false;
  }
  return false;
}

// Restores the fixup words inside the batch buffer, so parse an index once per batch: a second
// pass would compare restored words with the check value.
bool MftReader::read_record(size_t index, MftEntryInfo& info) {
  if (index >= batch_record_count_) {
    info.clear();
    return false;
  }
  return read_record_bytes(batch_start_ + index * record_size_, record_size_, info);
}

}  // namespace native::ntfs

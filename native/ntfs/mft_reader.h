#pragma once
// Reads the master file table of a volume in large sequential reads, several in
// flight, skipping blocks of unused records, and hands out batches of records
// that the caller parses in place.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/record.h"

namespace native::ntfs {

// What the enumeration needs of a reader.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual bool is_open() const = 0;
  virtual const std::string& error_text() const = 0;
  virtual uint64_t record_count() const = 0;
  virtual uint64_t valid_data_length() const = 0;
  virtual uint64_t position() const = 0;
  virtual bool next_batch() = 0;
  virtual uint32_t batch_first_record() const = 0;
  virtual size_t batch_record_count() const = 0;
  virtual bool read_record(size_t index, MftEntryInfo& info) = 0;
};

// A planned read: where on the volume, how much, and where in the table.
struct PlannedRead {
  uint64_t disk_offset = 0;
  uint64_t length = 0;
  uint64_t table_offset = 0;
  bool operator==(const PlannedRead&) const = default;
};

class MftReader : public RecordSource {
 public:
  // Reads into caller buffers, one read in flight per slot. On failure
  // finish_read answers nothing and leaves the error number in errno.
  class Device {
   public:
    virtual ~Device() = default;
    virtual bool start_read(size_t slot, uint64_t disk_offset, void* buffer, size_t length) = 0;
    virtual std::optional<size_t> finish_read(size_t slot) = 0;
  };
  class VolumeDevice;

  struct Options {
    int read_slots = 4;
    bool use_bitmap = true;
  };

  // `volume` is the path of the block device or image file.
  MftReader(const std::string& volume, Options options);
  // Reads through `device`, which must serve the slot count of `options`.
  MftReader(std::unique_ptr<Device> device, Options options);
  ~MftReader() override;
  MftReader(const MftReader&) = delete;
  MftReader& operator=(const MftReader&) = delete;

  // The number of slots a request for `requested` gives.
  static size_t slot_count(int requested) { return requested < 3 ? 2 : static_cast<size_t>(requested); }

  bool is_open() const override { return error_text_.empty(); }
  const std::string& error_text() const override { return error_text_; }
  uint64_t record_count() const override { return valid_data_length_ / record_size_; }
  uint64_t valid_data_length() const override { return valid_data_length_; }
  uint64_t position() const override { return position_; }
  bool next_batch() override;
  uint32_t batch_first_record() const override { return batch_first_record_; }
  size_t batch_record_count() const override { return batch_record_count_; }
  bool read_record(size_t index, MftEntryInfo& info) override;

  // Diagnostics of set-up.
  const std::string& note_text() const { return note_text_; }
  const std::vector<uint8_t>& bitmap() const { return bitmap_; }
  const std::vector<Extent>& extents() const { return extents_; }
  const std::vector<Extent>& skip_ranges() const { return skip_ranges_; }
  const std::vector<PlannedRead>& read_plan() const { return read_plan_; }
  uint64_t record_size() const { return record_size_; }
  uint64_t cluster_size() const { return cluster_size_; }

 private:
  struct Slot {
    uint8_t* buffer = nullptr;
    size_t length = 0;
    uint64_t table_offset = 0;
    size_t carried = 0;
    bool pending = false;
  };

  void open_mft_layout();
  void fail(const char* operation, int error);
  bool read_sync(size_t slot, uint64_t disk_offset, uint8_t* buffer, size_t length, int& error);
  std::optional<std::vector<uint8_t>> read_record_by_number(uint64_t number);
  std::optional<std::vector<uint8_t>> read_runs(const std::vector<Extent>& runs, uint64_t size);
  bool start_planned_read(size_t slot);
  std::optional<size_t> finish_slot(size_t slot);

  std::unique_ptr<Device> device_;
  Options options_;
  size_t slots_count_;
  std::string error_text_;
  uint64_t sector_size_ = 512;
  uint64_t cluster_size_ = 4096;
  uint64_t record_size_ = 1024;
  uint64_t valid_data_length_ = 0;
  std::vector<Extent> extents_;
  std::string note_text_;
  std::vector<uint8_t> bitmap_;
  std::vector<Extent> skip_ranges_;
  std::vector<PlannedRead> read_plan_;
  size_t next_plan_entry_ = 0;
  uint8_t* region_ = nullptr;
  size_t region_size_ = 0;
  size_t chunk_size_ = 0;
  size_t head_room_ = 0;
  std::vector<Slot> slots_;
  size_t current_slot_ = 0;
  long slot_to_reissue_ = -1;
  uint64_t position_ = 0;
  uint8_t* batch_start_ = nullptr;
  uint32_t batch_first_record_ = 0;
  size_t batch_record_count_ = 0;
};

}  // namespace native::ntfs

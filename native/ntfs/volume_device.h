#pragma once
// The volume as a device: buffered positional reads of the block device or
// image file, one worker thread per read slot. Nothing is ever written.
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ntfs/mft_reader.h"

namespace native::ntfs {

class MftReader::VolumeDevice : public MftReader::Device {
 public:
  // Opens `path` read-only; the error is the errno value.
  static std::expected<std::unique_ptr<VolumeDevice>, int> open(const std::string& path, size_t slots);
  ~VolumeDevice() override;

  bool start_read(size_t slot, uint64_t disk_offset, void* buffer, size_t length) override;
  std::optional<size_t> finish_read(size_t slot) override;

 private:
  struct Request {
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;  // issued, not yet finished
    bool done = false;     // the worker has answered
    uint64_t offset = 0;
    void* buffer = nullptr;
    size_t length = 0;
    size_t transferred = 0;
    int error = 0;
    bool stop = false;
    std::thread worker;
  };

  VolumeDevice(int fd, size_t slots);
  void serve(Request& request);

  int fd_;
  std::vector<std::unique_ptr<Request>> requests_;
};

// Reads exactly `length` bytes at `offset` (fewer only at the end of the file);
// the byte count, or -1 with errno set.
long long read_at(int fd, uint64_t offset, void* buffer, size_t length);

}  // namespace native::ntfs

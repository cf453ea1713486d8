/*
 * Reads a volume at absolute offsets, either directly or through one worker thread per slot. A
 * slot is a mailbox with its own lock: start_read fills it, the worker reads and posts the result,
 * and finish_read waits for it and collects it. Two flags carry the state: pending without done is
 * queued or running, both set means an answer is waiting, and pending clear means the slot is
 * free.
 */
#include "ntfs/volume_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace native::ntfs {

// pread may return less than asked, so the loop continues until the length is reached or the file
// ends. An error discards the count of bytes already copied.
long long read_at(int fd, uint64_t offset, void* buffer, size_t length) {
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long long>(done);
}

std::expected<std::unique_ptr<MftReader::VolumeDevice>, int> MftReader::VolumeDevice::open(
    const std::string& path, size_t slots) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // The table is read front to back in large pieces.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<VolumeDevice>(new VolumeDevice(fd, slots));
}

MftReader::VolumeDevice::VolumeDevice(int fd, size_t slots) : fd_(fd) {
  for (size_t i = 0; i < slots; ++i) {
    // Each worker keeps a pointer to its request, so requests live on the heap and do not move
    // when the vector grows.
    auto request = std::make_unique<Request>();
    request->worker = std::thread([this, r = request.get()] { serve(*r); });
    requests_.push_back(std::move(request));
  }
}

MftReader::VolumeDevice::~VolumeDevice() {
  for (auto& r : requests_) {
    {
      std::lock_guard guard(r->lock);
      r->stop = true;
    }
    r->changed.notify_all();
    // Joining waits for a read in progress, so the descriptor is closed only after no worker can
    // use it.
    r->worker.join();
  }
  ::close(fd_);
}

void MftReader::VolumeDevice::serve(Request& r) {
  std::unique_lock guard(r.lock);
  for (;;) {
    r.changed.wait(guard, [&] { return r.stop || (r.pending && !r.done); });
    if (r.stop) return;
    const uint64_t offset = r.offset;
    void* buffer = r.buffer;
    const size_t length = r.length;
    // The lock is released during the read, so other threads can enter the slot and wait on its
    // condition.
    guard.unlock();
    const long long n = read_at(fd_, offset, buffer, length);
    // errno belongs to the worker's thread; the value travels in the request, and finish_read sets
    // it again for the caller.
    const int error = n < 0 ? errno : 0;
    guard.lock();
    r.transferred = n < 0 ? 0 : static_cast<size_t>(n);
    r.error = error;
    r.done = true;
    r.changed.notify_all();
  }
}

// Returns before the data arrives, so the buffer must stay alive until finish_read. A result
// nobody collected is replaced.
bool MftReader::VolumeDevice::start_read(size_t slot, uint64_t disk_offset, void* buffer, size_t length) {
  if (slot >= requests_.size()) {
    errno = EINVAL;
    return false;
  }
  Request& r = *requests_[slot];
  std::unique_lock guard(r.lock);
  // A read still in flight on this slot is waited for first.
  r.changed.wait(guard, [&] { return !r.pending || r.done; });
  r.offset = disk_offset;
  r.buffer = buffer;
  r.length = length;
  r.done = false;
  r.pending = true;
  r.changed.notify_all();
  return true;
}

std::optional<size_t> MftReader::VolumeDevice::finish_read(size_t slot) {
  if (slot >= requests_.size()) {
    errno = EINVAL;
    return std::nullopt;
  }
  Request& r = *requests_[slot];
  std::unique_lock guard(r.lock);
  if (!r.pending) {
    errno = EINVAL;
    return std::nullopt;
  }
  r.changed.wait(guard, [&] { return r.done; });
  // Cleared before the error test, so a failed read frees its slot too.
  r.pending = false;
  if (r.error != 0) {
    errno = r.error;
    return std::nullopt;
  }
  return r.transferred;
}

}  // namespace native::ntfs

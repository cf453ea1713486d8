/*
 * Owns one anonymous memory mapping, released on destruction or when another buffer is moved in; a
 * failed or zero-byte request leaves the object empty instead of throwing.
 */
#include "image_codec/large_buffer.h"

#include <sys/mman.h>

#include <utility>

namespace image_codec::detail {

namespace {

constexpr std::size_t kHugePage = 2u << 20;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t bytes) {
  if (bytes == 0) return;
  // Rounds up to whole huge pages: 4,147,200 bytes become 4,194,304, two pages of 2 MiB.
  const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return;
  // Advice only: without transparent huge pages the memory stays ordinary.
  (void)::madvise(at, size, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(at);
  // munmap needs the rounded size, not the requested one.
  mapped_ = size;
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

LargeBuffer::~LargeBuffer() {
  if (data_) ::munmap(data_, mapped_);
}

}  // namespace image_codec::detail

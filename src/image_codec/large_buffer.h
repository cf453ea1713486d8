#pragma once
// Inside this library only. Whole-picture working memory (the coefficient
// arrays of optimised JPEG coding, a picture held to be turned) in anonymous
// memory that the kernel may back with huge pages: touching tens of
// megabytes page by page for the first time cost more than the coding itself.
#include <cstddef>
#include <cstdint>

namespace image_codec::detail {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // Zero-filled; empty when the memory cannot be had.
  explicit LargeBuffer(std::size_t bytes);
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  std::uint8_t* data() const { return data_; }
  bool empty() const { return data_ == nullptr; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t mapped_ = 0;
};

}  // namespace image_codec::detail

#pragma once
// Watches the largest single allocation made through operator new (which the
// codecs use for pixels and libpng's buffers) while a watch is alive.
#include <cstddef>

namespace codec_test {

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  std::size_t largest() const;
};

}  // namespace codec_test

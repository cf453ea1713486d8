#pragma once
#include <cstddef>

namespace bench_ipc {
// Heap allocations made by this program so far (operator new is replaced).
std::size_t allocation_count();
}  // namespace bench_ipc

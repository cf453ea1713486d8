#pragma once
// Memory advice for large lists that fill slowly.
#include <cstddef>

namespace os {

// Asks the kernel to back the whole 2 MiB pieces of [data, data + bytes) with
// huge pages as they are first touched, so a list reserved for hundreds of
// MiB fills with few page faults. Only advice: nothing changes where the
// kernel declines it.
void prefer_huge_pages(const void* data, std::size_t bytes);

}  // namespace os

namespace os {

// From now on, memory the process frees stays with the allocator for the next
// request instead of going back to the kernel. For a process that runs one
// inference after another, each allocating and freeing hundreds of MiB of
// buffers, this saves faulting the same pages in again on every run; the
// resident size stays near the peak of a run, where the allocator's own
// sliding thresholds leave it anyway. Process-wide; calling it again changes
// nothing.
void keep_freed_memory();

}  // namespace os

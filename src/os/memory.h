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

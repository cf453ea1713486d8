#pragma once
// Where a reply's body belongs in the file: 0 for a whole-file 200, the resume
// offset for a 206 that continues the part file exactly.
#include <cstdint>

#include "base/result.h"
#include "platform/dependency_download/http_client.h"

namespace platform::dependency_download {

base::Result<std::uint64_t> check_download_response(const HttpReply& reply, std::uint64_t resume_offset,
                                                    std::uint64_t expected_size);

}  // namespace platform::dependency_download

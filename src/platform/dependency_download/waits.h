#pragma once
// The two bounded waits of a download. Each fixes its own deadline when it
// starts (the per-wait time-out, 20 s unless configured), looks at the cancel flag at least every
// 50 ms, and ends with the operation's result, "dependency-download:cancelled",
// "dependency-download:network" or "dependency-download:timeout".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.h"
#include "platform/dependency_download/http_client.h"

namespace platform::dependency_download {

// Sends the request (if not yet sent) and waits for the reply's headers.
base::Result<HttpReply> await_dependency_response(const std::atomic<bool>& cancel, HttpTransfer& transfer,
                                                  std::chrono::milliseconds timeout);

// The next body piece, or nothing at the end of the body. The piece stays
// valid until the transfer is used again.
base::Result<std::optional<std::span<const std::uint8_t>>> await_dependency_chunk(const std::atomic<bool>& cancel,
                                                                                  HttpTransfer& transfer,
                                                                                  std::chrono::milliseconds timeout);

}  // namespace platform::dependency_download

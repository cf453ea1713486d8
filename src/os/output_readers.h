#pragma once
// Bodies for reader threads that drain a child's output pipe while another
// thread deals with the process, so the child never stalls on a full pipe.
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "os/fd.h"

namespace os {

inline constexpr std::size_t kPipeHeadBytes = 4096;

// Reads the pipe to its end, keeping the first 4096 bytes, and sends them
// (possibly none) through `head`; a receiver that is gone is not an error.
// Closes the pipe. Read errors end the reading quietly.
void capture_pipe_head(UniqueFd pipe, std::promise<std::vector<std::uint8_t>> head);

// The pipe's whole content as text, invalid UTF-8 replaced by U+FFFD. A read
// error ends the reading and keeps what arrived. Closes the pipe.
std::string read_handle_to_end(UniqueFd pipe);

}  // namespace os

#pragma once
// The single entry of the page's application commands: selects the command by
// its exact name among the fixed 182 and hands the request to its wrapper.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "shell/invoke.h"

namespace app::ipc {

inline constexpr std::size_t kCommandCount = 182;
inline constexpr std::size_t kShortestCommandName = 8;
inline constexpr std::size_t kLongestCommandName = 32;

// True: the command took the request and answers it (at once when it is
// synchronous, later when asynchronous). False: the name is unknown; the
// request was released unanswered and the shell answers "not found".
bool dispatch_ipc_command(shell::InvokeRequest request);

// The position of a name in command_names(): an exact byte match, chosen by
// length first; names outside 8-32 bytes are refused without a comparison.
// Allocates nothing.
std::optional<std::size_t> find_command(std::string_view name);

// All names, ordered by length and then by bytes.
std::span<const std::string_view> command_names();

}  // namespace app::ipc

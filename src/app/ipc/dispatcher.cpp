/*
 * Turns a command name into a call of its wrapper through a table that is built and checked at
 * compile time. The command list is expanded once to declare the wrappers and once to fill the
 * table, which is then sorted by length and bytes; the name list and the length index are derived
 * from that order. A request is looked up by name and then moved into its wrapper, or released
 * when the name is unknown.
 */
#include "app/ipc/dispatcher.h"

#include <algorithm>
#include <array>

#include "app/ipc/command_list.h"

namespace app::ipc {
namespace wrappers {
#define PLOVARIX_DECLARE_WRAPPER(name) void wrap_##name(shell::InvokeRequest&& request);
PLOVARIX_IPC_COMMANDS(PLOVARIX_DECLARE_WRAPPER)
#undef PLOVARIX_DECLARE_WRAPPER
}  // namespace wrappers

namespace {

// A list shorter than the constant would still compile as an array, leaving entries with an empty
// name and a null wrapper at its end.
static_assert(PLOVARIX_IPC_COMMAND_COUNT == kCommandCount, "the contract table lists every command once");

using Wrapper = void (*)(shell::InvokeRequest&&);

struct Entry {
  std::string_view name;
  Wrapper wrapper;
};

constexpr auto kEntries = [] {
#define PLOVARIX_ENTRY(name) Entry{#name, &wrappers::wrap_##name},
  std::array<Entry, kCommandCount> entries{{PLOVARIX_IPC_COMMANDS(PLOVARIX_ENTRY)}};
#undef PLOVARIX_ENTRY
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return entries;
}();

constexpr auto kNames = [] {
  std::array<std::string_view, kCommandCount> names{};
  for (std::size_t i = 0; i < kCommandCount; ++i) names[i] = kEntries[i].name;
  return names;
}();

// kGroupStart[n] .. kGroupStart[n + 1]: the names of length n.
constexpr auto kGroupStart = [] {
  // Two slots more than the longest length, so that the index n + 1 is still valid for n = 32; the
  // last index is 33.
  std::array<std::size_t, kLongestCommandName + 2> start{};
  std::size_t i = 0;
  for (std::size_t n = 0; n <= kLongestCommandName + 1; ++n) {
    while (i < kCommandCount && kEntries[i].name.size() < n) ++i;
    // The count of names shorter than n, which is also where length n begins. With a shortest name
    // of 8 bytes, slots 0 to 8 hold 0, and slot 33 holds 182.
    start[n] = i;
  }
  return start;
}();

constexpr bool names_are_distinct() {
  // Comparing neighbours is enough, since sorting puts equal names side by side.
  for (std::size_t i = 1; i < kCommandCount; ++i) {
    if (kEntries[i].name == kEntries[i - 1].name) return false;
  }
  return true;
}

constexpr bool every_length_is_present_and_small() {
  for (std::size_t n = kShortestCommandName; n <= kLongestCommandName; ++n) {
    const std::size_t size = kGroupStart[n + 1] - kGroupStart[n];
    // Caps a lookup at 16 string comparisons. An empty length means the shortest and longest
    // constants or the list have changed, and must be reconsidered together.
    if (size == 0 || size > 16) return false;
  }
  return kGroupStart[kShortestCommandName] == 0 && kGroupStart[kLongestCommandName + 1] == kCommandCount;
}

static_assert(names_are_distinct());
static_assert(every_length_is_present_and_small());

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) {
  const std::size_t n = name.size();
  // Must precede the indexing below: a name of 33 bytes or more would read beyond the end of
  // kGroupStart.
  if (n < kShortestCommandName || n > kLongestCommandName) return std::nullopt;
  for (std::size_t i = kGroupStart[n]; i < kGroupStart[n + 1]; ++i) {
    if (kEntries[i].name == name) return i;
  }
  return std::nullopt;
}

// The span points at a constant with static storage, so callers may keep it. Its positions match
// those of kEntries, which is what makes an index from find_command valid for both.
std::span<const std::string_view> command_names() { return kNames; }

bool dispatch_ipc_command(shell::InvokeRequest request) {
  const auto index = find_command(request.message.command);
  if (!index) {
    // Releasing comes before the return, so that the resolver's destruction does not answer a call
    // the shell is about to answer itself.
    request.resolver.release_unanswered();
    return false;
  }
  kEntries[*index].wrapper(std::move(request));
  return true;
}

}  // namespace app::ipc

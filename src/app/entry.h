#pragma once
// Process entry: the role of the process is chosen from its arguments before
// any window, runtime or logger exists; then the application context is built
// on a thread of its own and the desktop application starts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/context/context.h"
#include "base/result.h"

namespace app::services {
struct ToolServicesOptions;
}

namespace app {

// Runs the program for its command line; returns the process exit code.
int run(int argc, char** argv);

// The same, with the tool services' options adjusted first: the test build's
// entry point, which points downloads at a loopback server.
int run(int argc, char** argv, std::function<void(services::ToolServicesOptions&)> configure_services);

// Whether an argument of this process after the program path is exactly
// "--autostart"; reads the process's own arguments at each call.
bool launched_with_autostart();
// The same test on a list whose first element is a program path.
bool contains_autostart_flag(std::span<const std::string> arguments);

// What a launch asks the running instance to do: "--capture" a screenshot,
// "--clipboard" the clipboard history, "--search" the file search. These
// stand in for global shortcuts on desktops that keep keys to themselves: the
// desktop's own keyboard settings bind a key to the command. The first of
// them counts; none: show the main window.
enum class CommandLineAction { None, Capture, Clipboard, Search };
CommandLineAction command_line_action(std::span<const std::string> arguments);

// This process's arguments, argument 0 first.
std::vector<std::string> process_arguments();

// File-system worker role: when argument 1 is exactly
// "--file-search-filesystem", serves one request on the standard streams and
// gives the worker's exit code (2 at once when anything follows the switch);
// else nothing.
std::optional<int> filesystem_worker_main(std::span<const std::string> arguments);

// Accelerator switches in argument 1: an exit code when the process is done
// (2 for a missing value or extra arguments), else nothing.
std::optional<int> handle_file_search_switches(std::span<const std::string> arguments);

inline constexpr std::string_view kRelaunchParentPrefix = "--plovarix-elevated-relaunch-parent=";
inline constexpr std::chrono::milliseconds kRelaunchParentWait{30000};

// The first usable parent id: a non-zero decimal u32 after the prefix, with an
// optional "+"; unusable ones are skipped.
std::optional<std::uint32_t> find_relaunch_parent(std::span<const std::string> arguments);

// Waits for the relaunch parent to end when this process is elevated
// (effective uid 0), for at most `timeout`; never fails.
void wait_for_relaunch_parent(std::span<const std::string> arguments);
void wait_for_relaunch_parent(std::span<const std::string> arguments, std::chrono::milliseconds timeout,
                              bool elevated);

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr char kContextThreadName[] = "gen-app-context";

// Runs `job` on a new thread with an 8 MiB stack and joins it at once; fails
// with "unable to create thread with 8MiB stack" when it cannot start.
base::Status run_on_context_thread(const std::function<void()>& job);

inline constexpr int kContextPanicExitCode = 101;

// Runs `create` on the context thread. A failure or exception writes one line
// to standard error and gives 101; a thread that cannot start aborts.
std::expected<context::AppContext, int> build_context_on_thread(
    const std::function<base::Result<context::AppContext>()>& create);

}  // namespace app

/*
 * Decides what this process does and, for the desktop role, builds the context and starts the
 * shell. run asks the role handlers in turn and returns the first exit code it gets. Without one
 * it waits for a relaunch parent, builds the context on a separate thread, hides the main window
 * for some launches and moves everything into run_desktop.
 */
#include "app/entry.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>

#include "app/context/embedded_front_end.h"
#include "app/desktop.h"
#include "base/strings.h"
#include "native_runtime/file_search/worker/filesystem_worker.h"
#include "native_runtime/file_search/accelerator/environment_settings.h"
#include "native_runtime/file_search/accelerator/switches.h"
#include "os/services/service_host.h"
#include "os/system_env.h"

namespace app {
namespace {

constexpr std::string_view kAutostartFlag = "--autostart";

struct ThreadJob {
  // Borrowed from the caller of run_on_context_thread, which joins the thread before it returns.
  const std::function<void()>* job;
};

void* context_thread_main(void* raw) {
  // Linux takes at most 15 characters plus the terminating null, and this name uses all 15; a
  // longer one would be refused and the thread left unnamed.
  pthread_setname_np(pthread_self(), kContextThreadName);
  const auto* job = static_cast<ThreadJob*>(raw)->job;
  (*job)();
  return nullptr;
}

}  // namespace

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // The kernel ends each argument with a null byte, so an empty argument between two others is
  // kept as an empty string. An unreadable file gives an empty list.
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    if (end == std::string::npos) {
      arguments.push_back(all.substr(start));
      break;
    }
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

bool contains_autostart_flag(std::span<const std::string> arguments) {
  // Starts at 1 so that the program path is not taken for the flag.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == kAutostartFlag) return true;
  }
  return false;
}

CommandLineAction command_line_action(std::span<const std::string> arguments) {
  // The order of the arguments decides, not that of the tests: "--search --capture" gives Search.
  for (const auto& argument : arguments) {
    if (argument == "--capture") return CommandLineAction::Capture;
    if (argument == "--clipboard") return CommandLineAction::Clipboard;
    if (argument == "--search") return CommandLineAction::Search;
  }
  return CommandLineAction::None;
}

bool launched_with_autostart() { return contains_autostart_flag(process_arguments()); }

std::optional<int> filesystem_worker_main(std::span<const std::string> arguments) {
  const auto mode = native_runtime::file_search::filesystem_worker_main(arguments);
  if (!mode.worker) return std::nullopt;
  return mode.exit_code;
}

std::optional<int> handle_file_search_switches(std::span<const std::string> arguments) {
  os::SystemEnv env;
  namespace accelerator = native_runtime::file_search::accelerator;
  return accelerator::handle_file_search_switches(arguments, env, accelerator::switch_settings_from_environment(env));
}

std::optional<std::uint32_t> find_relaunch_parent(std::span<const std::string> arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (!argument.starts_with(kRelaunchParentPrefix)) continue;
    const auto id = base::parse_u64(argument.substr(kRelaunchParentPrefix.size()));
    // Zero or a value such as 4294967296, one past the u32 range, does not end the search; a later
    // argument may still hold a usable id.
    if (!id || *id == 0 || *id > UINT32_MAX) continue;
    return static_cast<std::uint32_t>(*id);
  }
  return std::nullopt;
}

void wait_for_relaunch_parent(std::span<const std::string> arguments, std::chrono::milliseconds timeout,
                              bool elevated) {
  const auto parent = find_relaunch_parent(arguments);
  // Waiting for its own id would only use up the whole timeout, as the process cannot end while it
  // waits here.
  if (!parent || *parent == static_cast<std::uint32_t>(getpid()) || !elevated) return;
  if (*parent > static_cast<std::uint32_t>(INT_MAX)) return;  // no such process id on this system
  // A pidfd becomes readable when its process ends and also works for a process that is not a
  // child, which waitpid cannot watch.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(*parent), 0));
  if (fd < 0) return;  // gone already, or not ours to watch

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  int failure = 0;
  while (true) {
    // Worked out afresh on each pass, so a signal that interrupts poll does not restart the full
    // timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;  // timed out
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready == 0) break;  // timed out
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    // Waking without POLLIN means an error condition on the descriptor; its event bits become the
    // reported result.
    if ((watch.revents & POLLIN) == 0) failure = watch.revents;
    break;
  }
  if (failure != 0) {
    std::fprintf(stderr, "PlovArix elevated relaunch could not wait for process %u (result %d).\n", *parent,
                 failure);
  }
  close(fd);
}

void wait_for_relaunch_parent(std::span<const std::string> arguments) {
  wait_for_relaunch_parent(arguments, kRelaunchParentWait, geteuid() == 0);
}

base::Status run_on_context_thread(const std::function<void()>& job) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return base::fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  ThreadJob payload{&job};
  // The stack size has to be in the attributes before the thread is created; a failure of either
  // call is reported the same way.
  const bool started = pthread_attr_setstacksize(&attributes, kContextThreadStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, context_thread_main, &payload) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return base::fail("unable to create thread with 8MiB stack");
  // The thread uses payload and job through pointers into the callers' frames, so returning before
  // it ends would leave them dangling.
  pthread_join(thread, nullptr);
  return base::ok();
}

std::expected<context::AppContext, int> build_context_on_thread(
    const std::function<base::Result<context::AppContext>()>& create) {
  std::optional<base::Result<context::AppContext>> made;
  const auto started = run_on_context_thread([&] {
    // An exception that escaped the thread's start function would end the whole process, so each
    // one becomes a failed result here.
    try {
      made = create();
    } catch (const std::exception& e) {
      made = base::fail(e.what());
    } catch (...) {
      made = base::fail("unknown exception");
    }
  });
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::abort();
  }
  // The join has already happened, so the thread's write to made is complete and visible here
  // without a lock.
  if (!made || !made->has_value()) {
    std::fprintf(stderr, "plovarix-desktop: the generated application context panicked during creation: %s\n",
                 made ? made->error().c_str() : "no context");
    return std::unexpected(kContextPanicExitCode);
  }
  return std::move(**made);
}

int run(int argc, char** argv) { return run(argc, argv, nullptr); }

int run(int argc, char** argv, std::function<void(services::ToolServicesOptions&)> configure_services) {
  std::vector<std::string> arguments(argv, argv + argc);

  // The platform's service host is a role of its own, ahead of the program's.
  if (const auto code = os::services::service_host_main(arguments)) return *code;
  if (const auto code = filesystem_worker_main(arguments)) return *code;
  if (const auto code = handle_file_search_switches(arguments)) return *code;
  // Comes after the role checks, so a worker or switch run never waits, and before the context is
  // built, so the parent gets its time to end first.
  wait_for_relaunch_parent(arguments);

  // The tables are views of static data: the record moves to the thread by value.
  const context::EmbeddedFrontEnd front_end = context::generated::embedded_front_end();
  auto made = build_context_on_thread([front_end] { return context::create_context(front_end); });
  if (!made) return made.error();

  // A first start for a capture keeps main hidden, out of the picture.
  if (launched_with_autostart() || command_line_action(process_arguments()) == CommandLineAction::Capture) {
    // Has to happen before the context is moved into run_desktop below.
    context::hide_main_window_at_start(*made);
  }
  assembly::AssemblyOptions options;
  options.configure_services = std::move(configure_services);
  return run_desktop(std::move(*made), std::move(arguments), std::move(options));
}

}  // namespace app

/*
 * Starts the translation server as a child process and ends it when it is idle, unwanted or the
 * program closes. start_translation_server checks the executable's digest, picks a port and a
 * token, spawns the child and returns an object that owns it; the server may not be listening yet
 * at that point. Destroying that object stops the child, so the idle check and the shutdown only
 * reset state.server. Both do so under server_lock and give up at once when it is taken, never
 * waiting for a translation.
 */
#include "native_runtime/local_translation/process/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/runtime.h"
#include "native_runtime/local_translation/process/loopback_client.h"
#include "native_runtime/local_translation/process/translation_state.h"
#include "os/env.h"
#include "os/fd.h"
#include "os/random.h"
#include "os/system_env.h"

namespace native_runtime::local_translation::process {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTokenBytes = 32;

// A port the system has free on 127.0.0.1 now: bound, read, released.
std::optional<std::uint16_t> free_loopback_port() {
  os::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the choice back, and the socket closes
  // on return.
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

}  // namespace

TranslationServer::TranslationServer() = default;

TranslationServer::~TranslationServer() { stop_translation_server(*this); }

base::Result<std::unique_ptr<TranslationServer>> start_translation_server(os::Env& env, base::Runtime& runtime,
                                                                         const fs::path& engine_folder,
                                                                         std::string_view executable_sha256,
                                                                         const StartHooks& hooks) {
  const fs::path executable = engine_folder / kServerExecutable;
  auto digest = install::hash_file_in_background(runtime, executable);
  if (!digest) return std::unexpected(digest.error());
  // Compared on every start and before the spawn, so a changed executable is not run.
  if (*digest != executable_sha256) return base::fail(std::string(kChecksum));

  const auto port = free_loopback_port();
  if (!port) return base::fail(std::string(kStart));
  auto token = os::random_hex(kTokenBytes);
  if (!token) return base::fail(std::string(kStart));
  if (hooks.port_chosen) hooks.port_chosen(*port);

  os::SpawnOptions options;
  options.program = executable;
  options.args = {"--host",
                  "127.0.0.1",
                  "--port",
                  std::to_string(*port),
                  "--offline",
                  "--no-ui",
                  "--no-check-update",
                  "--worker-idle-timeout",
                  "60",
                  "--workers-per-language",
                  "1",
                  "--cache-size",
                  "0",
                  "--config-dir",
                  (engine_folder / "config").native(),
                  "--model-dir",
                  (engine_folder / "models").native()};
  options.working_dir = engine_folder;
  os::apply_to_child(env, options);
  // The token travels in the environment and not in args, because other users of the machine can
  // normally read a process's command line.
  options.env_set.emplace_back(std::string(kTokenVariable), *token);
  for (const char* name : {"MT_LOG_CONSOLE", "MT_LOG_TO_FILE", "MT_LOG_REQUESTS"}) {
    options.env_set.emplace_back(name, "false");
  }
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Null;
  options.stderr_mode = os::Stdio::Null;

  // Made before the spawn, so a failure here leaves no child process to stop.
  auto client = LoopbackClient::create();
  if (!client) return base::fail(std::string(kStart));
  auto child = os::spawn(options);
  if (!child) return base::fail(std::string(kStart));

  auto server = std::make_unique<TranslationServer>();
  server->child = std::move(*child);
  server->port = *port;
  server->request_url = "http://127.0.0.1:" + std::to_string(*port) + "/translate/batch";
  server->token = std::move(*token);
  server->client = std::move(client);
  // Counts the start as a use; otherwise an idle check could end the server before its first
  // batch.
  server->last_use_millis = env.monotonic_millis();
  return server;
}

void stop_translation_server(TranslationServer& server) {
  // This makes a repeated stop harmless, such as the destructor after an explicit stop. A reaped
  // child must be left alone, since the system may have given its pid to another process.
  if (server.child.valid() && !server.child.reaped()) {
    base::ignore_result(os::reap_with_process_group(server.child), "a server that is gone is what a stop wants");
  }
}

void stop_translation_server_if_idle(TranslationState& state) {
  std::unique_lock lock(state.server_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a translation uses the server now
  if (!state.server) return;
  const std::uint64_t now = state.env.monotonic_millis();
  // A server idle for exactly the limit is kept. This check schedules no further one, so a server
  // kept here stays until another check or the shutdown.
  if (now - state.server->last_use_millis <= kIdleLimitMillis) return;
  state.server.reset();
}

void stop_idle_translation_server(TranslationState& state) {
  // The delayed task holds only a weak reference, so it neither keeps the state alive nor touches
  // one already destroyed. While the check runs, the locked pointer keeps the state in place.
  std::weak_ptr<TranslationState> weak = state.weak_from_this();
  if (weak.expired()) return;  // not a shared state: nothing may outlive it safely
  state.env.schedule_after(kIdleCheckDelay, [weak] {
    if (auto held = weak.lock()) stop_translation_server_if_idle(*held);
  });
}

void shutdown_translation_server(TranslationState& state) {
  // The flags are raised before server_lock is tried, so a translation that holds the lock is
  // already told to end when this function returns without it.
  state.install_cancel.store(true);
  {
    std::lock_guard lock(state.active_requests_lock);
    for (auto& [key, flag] : state.active_requests) flag->store(true);
  }
  // A translation holding the lock sees its flag within 50 ms and stops the
  // server itself; the process group dies with the program in any case.
  std::unique_lock lock(state.server_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  state.server.reset();
}

}  // namespace native_runtime::local_translation::process

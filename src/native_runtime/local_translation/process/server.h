#pragma once
// The offline translation server as a child of the program: started from
// its engine folder after its executable matched the pinned digest,
// listening only on 127.0.0.1 on a port chosen at the start, accepting only
// the bearer token made for that start (which travels in its environment,
// never on its command line), in its own process group that dies with the
// program. Stopped when idle, when it failed, when its engine is replaced
// and at exit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/local_translation/install/catalogue.h"
#include "os/process.h"

namespace base {
class Runtime;
}
namespace os {
class Env;
}

namespace native_runtime::local_translation {
struct TranslationState;
}

namespace native_runtime::local_translation::process {

inline constexpr std::string_view kServerExecutable = install::kServerExecutable;
inline constexpr std::string_view kChecksum = install::kChecksumError;
inline constexpr std::string_view kStart = "translation:start";
inline constexpr std::string_view kTokenVariable = "MT_API_TOKEN";
inline constexpr std::uint64_t kIdleLimitMillis = 120000;
inline constexpr std::chrono::milliseconds kIdleCheckDelay{121000};

class LoopbackClient;

struct TranslationServer {
  TranslationServer();
  ~TranslationServer();
  TranslationServer(const TranslationServer&) = delete;
  TranslationServer& operator=(const TranslationServer&) = delete;

  os::Child child;
  std::uint16_t port = 0;
  std::string request_url;  // http://127.0.0.1:<port>/translate/batch
  std::string token;        // 64 lower-case hexadecimal characters; never logged
  std::uint64_t last_use_millis = 0;  // monotonic: the start, then each successful batch
  std::unique_ptr<LoopbackClient> client;
  // Whether the socket on the port was found to be the child's; checked
  // before the first request.
  std::atomic<bool> peer_verified{false};
};

struct StartHooks {
  // Called with the chosen port before the server is spawned.
  std::function<void(std::uint16_t port)> port_chosen;
};

// Starts the server of `engine_folder` (which holds mtranserver.exe, config/
// and models/). kChecksum when the executable is not the pinned one (nothing
// is spawned); kStart when no port, token, client or process can be had.
base::Result<std::unique_ptr<TranslationServer>> start_translation_server(os::Env& env, base::Runtime& runtime,
                                                                         const std::filesystem::path& engine_folder,
                                                                         std::string_view executable_sha256,
                                                                         const StartHooks& hooks = {});

// Ends the server's whole process group and reaps it; never fails.
void stop_translation_server(TranslationServer& server);

// Arms the idle stop: 121 s later on the state's clock (which keeps no
// thread waiting), the server in the slot is stopped when it was last used
// more than 120 s ago, unless the server lock is held. A state that is gone
// by then is left alone.
void stop_idle_translation_server(TranslationState& state);
// The check of stop_idle_translation_server without the sleep.
void stop_translation_server_if_idle(TranslationState& state);

// At exit: asks the install to stop, cancels every running request and, when
// the server lock is free, stops the server.
void shutdown_translation_server(TranslationState& state);

}  // namespace native_runtime::local_translation::process

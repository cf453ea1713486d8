// A program that runs a translation server as the application does: it
// starts the server from the engine folder it is given, sends one batch,
// says READY <server pid> and waits; "exit" on its standard input runs the
// exit shutdown and ends it.
#include <iostream>
#include <memory>
#include <string>

#include "base/runtime.h"
#include "native_runtime/local_translation/process/batch.h"
#include "native_runtime/local_translation/process/server.h"
#include "native_runtime/local_translation/process/translation_state.h"
#include "os/system_env.h"
#include "support/driver_line.h"

namespace process = native_runtime::local_translation::process;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  os::SystemEnv env;
  auto held = std::make_shared<native_runtime::local_translation::TranslationState>(env, base::Runtime::global());
  auto& state = *held;
  auto server = process::start_translation_server(env, state.runtime, argv[1], argv[2]);
  if (!server) {
    test_support::driver_line::done(server.error());
    return 1;
  }
  std::atomic<bool> cancel{false};
  auto translated = process::post_translate_batch(env, **server, "en", "zh-Hans", {"Hello, world."}, cancel);
  if (!translated) {
    test_support::driver_line::done(translated.error());
    return 1;
  }
  const int pid = (*server)->child.pid();
  state.server = std::move(*server);
  test_support::driver_line::ready(std::to_string(pid));
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "exit") break;
  }
  process::shutdown_translation_server(state);
  return 0;
}

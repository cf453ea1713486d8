/*
 * Drives libpulse's asynchronous calls as blocking steps on the caller's own thread. open
 * connects, asks the server for its default sink's name, then reads that sink's levels and mute
 * flag into device_; set_volumes and set_mute reuse the same connection and sink name. Each
 * request hands a callback the address of a local variable, and finish runs the loop until the
 * reply has filled it or the step fails. Nothing is processed between calls, because the loop
 * turns only inside run_until.
 */
#include "os/audio/playback.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/volume.h>

#include <functional>

#include "os/env.h"

namespace os::audio {
namespace {

constexpr char kClientName[] = "PlovArix";

using Clock = std::chrono::steady_clock;

}  // namespace

struct DefaultPlayback::Connection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::chrono::milliseconds timeout{};

  // The context goes first because it uses the loop's API. The null checks let open return early
  // at any step.
  ~Connection() {
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
  }

  // Runs the loop until `done` holds, the context breaks or the step's time is up.
  bool run_until(const std::function<bool()>& done) {
    // The deadline starts afresh on each call. open waits three times, so with the default 2000 ms
    // it can take about 6 seconds.
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return false;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // The timeout is in microseconds, so poll sleeps no longer than the time left. Callbacks run
      // in dispatch on this thread and need no lock to write to the caller's locals.
      if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0) return false;
      if (pa_mainloop_poll(loop) < 0) return false;
      if (pa_mainloop_dispatch(loop) < 0) return false;
    }
    return true;
  }

  // Waits for an operation to end; false when it did not in time.
  bool finish(pa_operation* operation) {
    if (!operation) return false;
    const bool ended = run_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // Cancelling keeps a late reply from calling back into locals of a caller that has already
    // returned.
    if (!ended) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ended;
  }

  std::string failure(std::string_view step) const {
    std::string text = "sound server: " + std::string(step);
    if (context) {
      const int code = pa_context_errno(context);
      if (code != 0) text += std::string(": ") + pa_strerror(code);
    }
    return text;
  }
};

// An empty variable counts as unset, and a runtime directory must be absolute: /run/user/1000
// gives unix:/run/user/1000/pulse/native.
std::optional<std::string> sound_server_address(const Env& env) {
  if (auto server = env.variable("PULSE_SERVER"); server && !server->empty()) return server;
  if (auto runtime = env.variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    return "unix:" + *runtime + "/pulse/native";
  }
  return std::nullopt;
}

DefaultPlayback::DefaultPlayback(std::unique_ptr<Connection> connection, PlaybackDevice device)
    : connection_(std::move(connection)), device_(std::move(device)) {}
// These are defaulted here, not in the header, because destroying the unique_ptr needs the
// complete Connection. A moved-from object has no connection, so its setters must not be called.
DefaultPlayback::DefaultPlayback(DefaultPlayback&&) noexcept = default;
DefaultPlayback& DefaultPlayback::operator=(DefaultPlayback&&) noexcept = default;
DefaultPlayback::~DefaultPlayback() = default;

base::Result<DefaultPlayback> DefaultPlayback::open(const Env& env, std::chrono::milliseconds timeout) {
  const auto server = sound_server_address(env);
  if (!server) return base::fail("sound server: none configured");
  auto c = std::make_unique<Connection>();
  c->timeout = timeout;
  c->loop = pa_mainloop_new();
  if (!c->loop) return base::fail("sound server: no main loop");
  c->context = pa_context_new(pa_mainloop_get_api(c->loop), kClientName);
  if (!c->context) return base::fail("sound server: no context");
  // Never start a server of our own: no server is a failure of this access.
  if (pa_context_connect(c->context, server->c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return base::fail(c->failure("connect"));
  }
  pa_context* context = c->context;
  if (!c->run_until([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; })) {
    return base::fail(c->failure("connect"));
  }

  std::optional<std::string> default_sink;
  auto* info_op = pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* out) {
        // The server info is valid only during the callback, so the name is copied out.
        if (info && info->default_sink_name)
          *static_cast<std::optional<std::string>*>(out) = std::string(info->default_sink_name);
      },
      &default_sink);
  if (!c->finish(info_op)) return base::fail(c->failure("server information"));
  if (!default_sink || default_sink->empty()) return base::fail("sound server: no default sink");

  struct SinkRead {
    bool found = false;
    PlaybackDevice device;
  } read;
  auto* sink_op = pa_context_get_sink_info_by_name(
      context, default_sink->c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* out) {
        auto* r = static_cast<SinkRead*>(out);
        // The list ends with an extra call that has eol set and no info; only the first real entry
        // is kept.
        if (eol != 0 || !info || r->found) return;
        r->found = true;
        r->device.name = info->name ? info->name : "";
        r->device.volumes.assign(info->volume.values, info->volume.values + info->volume.channels);
        r->device.muted = info->mute != 0;
      },
      &read);
  if (!c->finish(sink_op)) return base::fail(c->failure("sink information"));
  if (!read.found) return base::fail("sound server: the default sink is gone");
  return DefaultPlayback(std::move(c), std::move(read.device));
}

namespace {

void note_success(pa_context*, int success, void* out) { *static_cast<int*>(out) = success; }

}  // namespace

base::Status DefaultPlayback::set_volumes(std::span<const std::uint32_t> volumes) {
  // The size check also guards the fixed array in pa_cvolume and the narrowing to eight bits. A
  // stereo sink takes exactly two levels.
  if (volumes.empty() || volumes.size() > PA_CHANNELS_MAX || volumes.size() != device_.volumes.size()) {
    return base::fail("sound server: wrong channel count");
  }
  pa_cvolume level{};
  level.channels = static_cast<std::uint8_t>(volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    level.values[i] = volumes[i] > PA_VOLUME_MAX ? PA_VOLUME_MAX : volumes[i];
  }
  int success = 0;
  // The sink is addressed by the name read in open, so a later change of the default does not
  // redirect this call.
  auto* op = pa_context_set_sink_volume_by_name(connection_->context, device_.name.c_str(), &level, note_success,
                                                &success);
  if (!connection_->finish(op) || !success) return base::fail(connection_->failure("set volume"));
  device_.volumes.assign(volumes.begin(), volumes.end());
  return base::ok();
}

base::Status DefaultPlayback::set_mute(bool muted) {
  int success = 0;
  auto* op = pa_context_set_sink_mute_by_name(connection_->context, device_.name.c_str(), muted ? 1 : 0,
                                              note_success, &success);
  // An operation can end although the server refused it, so the success flag is checked as well;
  // device_ keeps its old state on either failure.
  if (!connection_->finish(op) || !success) return base::fail(connection_->failure("set mute"));
  device_.muted = muted;
  return base::ok();
}

}  // namespace os::audio

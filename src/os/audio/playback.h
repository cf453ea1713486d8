#pragma once
// The default playback device (the sound server's default sink) and its
// volume control, through libpulse, which speaks to PulseAudio and to
// PipeWire's pulse server alike. An access is one connection: opened, used
// for a read and a few changes, closed. Every step is bounded, so a hung
// sound server fails the access instead of holding its caller for ever.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace os {
class Env;
}

namespace os::audio {

// The level the server calls 100 %.
inline constexpr std::uint32_t kVolumeNorm = 0x10000U;
inline constexpr std::chrono::milliseconds kStepTimeout{2000};

// $PULSE_SERVER, else the native socket in $XDG_RUNTIME_DIR/pulse; none
// when neither is set.
std::optional<std::string> sound_server_address(const Env& env);

struct PlaybackDevice {
  std::string name;                    // the sink's name, its identifier
  std::vector<std::uint32_t> volumes;  // one level per channel, in channel order
  bool muted = false;
};

class DefaultPlayback {
 public:
  // Connects to the Env's sound server and reads its default sink. Fails
  // without a server, without a default sink, or when a step takes longer
  // than `timeout`.
  static base::Result<DefaultPlayback> open(const Env& env, std::chrono::milliseconds timeout = kStepTimeout);

  DefaultPlayback(DefaultPlayback&&) noexcept;
  DefaultPlayback& operator=(DefaultPlayback&&) noexcept;
  ~DefaultPlayback();

  // As read when the access was opened.
  const PlaybackDevice& device() const { return device_; }

  // Sets every channel's level (as many as the device has).
  base::Status set_volumes(std::span<const std::uint32_t> volumes);
  base::Status set_mute(bool muted);

 private:
  struct Connection;
  DefaultPlayback(std::unique_ptr<Connection> connection, PlaybackDevice device);
  std::unique_ptr<Connection> connection_;
  PlaybackDevice device_;
};

}  // namespace os::audio

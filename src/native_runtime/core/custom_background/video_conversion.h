#pragma once
// Converting a background video to H.264 MP4 without sound through ffmpeg:
// a duration probe, then the conversion with its "-progress" output turned
// into "converting" values between 0.02 and 0.9224.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "native_runtime/core/custom_background/background_import.h"

namespace os {
class Env;
}

namespace native_runtime::core::custom_background {

inline constexpr double kProbingPercent = 0.01;
inline constexpr double kConvertingStartPercent = 0.02;
inline constexpr double kConvertingSpan = 0.94;
inline constexpr double kConvertingMaxRatio = 0.96;
inline constexpr double kConvertingStep = 0.003;
// A probe only reads the container's head; one that hangs this long is killed.
inline constexpr std::chrono::seconds kDurationProbeDeadline{60};

using VideoProgressSender = std::function<void(BackgroundImportPhase phase, double percent)>;

struct VideoConversionFailure {
  std::string text;
  // The conversion could not run its machinery (no reader thread): the
  // import's worker failed rather than the conversion.
  bool worker_failed = false;
};

// The 28 ffmpeg arguments of the conversion: the source is read only by the
// readers of the background video extensions, through the file protocol.
std::vector<std::string> background_conversion_args(const std::filesystem::path& source,
                                                    const std::filesystem::path& temporary);

// 0.02 + 0.94 * min(0.96, max(0, out_time / duration)).
double converting_percent(double out_time_seconds, double duration_seconds);

// ffmpeg runs under the Env's variables.
std::expected<void, VideoConversionFailure> convert_background_video(const os::Env& env,
                                                                     const std::filesystem::path& ffmpeg,
                                                                     const std::filesystem::path& source,
                                                                     const std::filesystem::path& temporary,
                                                                     const VideoProgressSender& progress);

}  // namespace native_runtime::core::custom_background

#pragma once
// The target formats of the batch video conversion: for each, the ffmpeg
// video and audio encoders, the hardware H.264 encoder that may stand in
// for the software one, and the output extension; the one-off test that
// tells whether the hardware encoder works here; and the argument list of
// one file's conversion.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/media/ffmpeg_report/ffmpeg_input.h"

namespace os {
class Env;
}

namespace native_runtime::media::video_convert {

inline constexpr std::string_view kVideoInvalidTarget = "video-convert:invalid-target-format";

struct VideoEncoderSettings {
  std::string video_encoder;
  std::string audio_encoder;
  std::optional<std::string> hardware_encoder;
  std::string extension;  // with its dot
};

// Unicode white space trimmed, a-z upper-cased, then one of MP4, MKV, MOV,
// TS, FLV, AVI, WEBM, WMV; else "video-convert:invalid-target-format".
base::Result<VideoEncoderSettings> video_encoder_settings(std::string_view target);

// ffmpeg encodes a tenth of a second of a blank 64x64 picture with
// `encoder` into nothing, all standard streams null; usable when it exits 0.
// The child is in the video child registry while it runs, so a cancel ends
// a hanging test.
bool hardware_encoder_works(const os::Env& env, const std::filesystem::path& ffmpeg, std::string_view encoder);

// "-y <IN's input arguments> -c:v V -c:a A -pix_fmt yuv420p <the encoder's
// extras> -progress pipe:1 -nostats OUT"; no container option, the
// extension chooses it.
std::vector<std::string> video_convert_args(const FfmpegInput& input, std::string_view video_encoder,
                                            std::string_view audio_encoder, const std::filesystem::path& output);

}  // namespace native_runtime::media::video_convert

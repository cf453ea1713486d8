#pragma once
// Installing a downloaded ffmpeg archive: the first gzip member is streamed
// into "<managed>.part", checked for size and by the version probe, and moved
// into place with the previous executable kept as "<managed>.previous".
// Neither move replaces anything: a name taken meanwhile stops the swap, the
// previous executable back in place or, when its own name was taken, kept
// as "<managed>.previous".
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::dependencies {

inline constexpr std::uint64_t kFfmpegMinimumBytes = 1048576;
inline constexpr std::uint64_t kFfmpegMaximumBytes = 262144000;

// Blocking. On a verification failure (damaged gzip, content below 1 MiB or
// above 250 MiB) "dependency-download:verify" and no "<managed>.part" is left;
// a write failure is "dependency-download:storage"; an executable that does
// not answer the probe is "FFmpeg executable validation failed" and whatever
// was installed before stays in place.
// Every file step goes through `env`.
base::Status install_ffmpeg_archive(os::Env& env, const std::filesystem::path& archive,
                                    const std::filesystem::path& managed);

std::filesystem::path ffmpeg_part_path(const std::filesystem::path& managed);
std::filesystem::path ffmpeg_previous_path(const std::filesystem::path& managed);

}  // namespace native_runtime::dependencies

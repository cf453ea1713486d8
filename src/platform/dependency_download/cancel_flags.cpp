/*
 * Holds one atomic flag per download for the life of the process and hands each out by reference,
 * so a running download and the code that cancels it see the same object.
 */
#include "platform/dependency_download/cancel_flags.h"

namespace platform::dependency_download {

namespace {
std::atomic<bool> ffmpeg_flag{false};
std::atomic<bool> libreoffice_flag{false};
std::atomic<bool> transcription_flag{false};
}  // namespace

std::atomic<bool>& ffmpeg_download_cancelled() { return ffmpeg_flag; }
std::atomic<bool>& libreoffice_download_cancel() { return libreoffice_flag; }
std::atomic<bool>& transcription_download_cancel() { return transcription_flag; }

void cancel_all_dependency_downloads() {
  (void)ffmpeg_flag.exchange(true);
  (void)libreoffice_flag.exchange(true);
  (void)transcription_flag.exchange(true);
}

}  // namespace platform::dependency_download

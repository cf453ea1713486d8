#pragma once
// Process-wide cancel flags of the downloads that `cancel_dependency_downloads`
// stops. Each download clears its own flag when it starts; the cancel command
// only sets them.
#include <atomic>

namespace platform::dependency_download {

std::atomic<bool>& ffmpeg_download_cancelled();
std::atomic<bool>& libreoffice_download_cancel();
std::atomic<bool>& transcription_download_cancel();

// Sets all three (each with an exchange); does not wait for anything.
void cancel_all_dependency_downloads();

}  // namespace platform::dependency_download

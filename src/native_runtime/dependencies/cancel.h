#pragma once
// Body of `cancel_dependency_downloads`.

namespace native_runtime::dependencies {

// Sets the cancel flags of the ffmpeg runtime, LibreOffice runtime and
// transcription model downloads; returns at once and never fails.
void cancel_dependency_downloads();

}  // namespace native_runtime::dependencies

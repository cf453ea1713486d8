#pragma once
// How every ffmpeg run names a user's file it reads. Left to itself, ffmpeg
// picks the container reader (demuxer) from the content, whatever the name
// says, and some readers open more than the file: a playlist named clip.mp4
// has the HLS reader fetch every file or address it lists, and the output
// then holds another file of the user's. So each run says, before "-i",
// which readers the command's extensions stand for and that only the file
// protocol may be opened; ffmpeg refuses anything else before it reads past
// the file's head. The media tools, the background import and transcription
// all build their input arguments here.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace native_runtime::media {

// A file as ffmpeg is to read it: its canonical path and the readers (ffmpeg's
// demuxer names joined with ",") it may be read by.
struct FfmpegInput {
  std::filesystem::path path;
  std::string demuxers;
};

// The readers of files named with these extensions (lower case, without the
// dot), each once, in a fixed order; an extension with no reader of its own
// adds none.
std::string demuxers_for_extensions(std::span<const std::string_view> extensions);

// "-protocol_whitelist" "file" "-format_whitelist" <demuxers> "-i" <path>:
// the input's options come before its "-i", as ffmpeg takes them.
std::vector<std::string> ffmpeg_input_arguments(const FfmpegInput& input);

// Whether ffmpeg's standard error says that it refused the input for a reader
// or a protocol outside those lists ("... not on whitelist ..."): the file is
// not what its name says, and the command answers its own input error.
bool ffmpeg_refused_input(std::string_view stderr_text);

}  // namespace native_runtime::media

#!/usr/bin/python3
"""Writes the media benchmark's sources into a folder with ffmpeg's lavfi
sources: a 60-second 1080p H.264 video with a stereo AAC track (testsrc2,
two sines), and a 10-minute stereo WAV of tones under pink noise (sine,
anoisesrc with a fixed seed). --quick: a 3-second 320x180 video and a
5-second WAV, with an MP3 copy of the WAV for trimming. The encodes run on one thread with no time stamps written, so
the same ffmpeg writes the same bytes. manifest.json gives each file's
duration."""
import json
import os
import subprocess
import sys

FFMPEG = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"]


def main():
    out = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    video_s, audio_s = (3, 5) if quick else (60, 600)
    size = "320x180" if quick else "1920x1080"
    video = os.path.join(out, "video.mp4")
    subprocess.run(FFMPEG + [
        "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration={video_s}",
        "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={video_s}",
        "-f", "lavfi", "-i", f"sine=frequency=660:sample_rate=48000:duration={video_s}",
        "-filter_complex", "[1:a][2:a]join=inputs=2:channel_layout=stereo[a]", "-map", "0:v", "-map", "[a]",
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-threads", "1",
        "-c:a", "aac", "-b:a", "160k", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
        "-map_metadata", "-1", video], check=True)
    audio = os.path.join(out, "audio.wav")
    subprocess.run(FFMPEG + [
        "-f", "lavfi", "-i", f"sine=frequency=220:sample_rate=44100:duration={audio_s}",
        "-f", "lavfi", "-i", f"sine=frequency=330:sample_rate=44100:duration={audio_s}",
        "-f", "lavfi", "-i", f"anoisesrc=color=pink:amplitude=0.08:seed=88:sample_rate=44100:duration={audio_s}",
        "-filter_complex", "[0:a][2:a]amix=inputs=2:normalize=0[l];[1:a][2:a]amix=inputs=2:normalize=0[r];"
                           "[l][r]join=inputs=2:channel_layout=stereo[a]",
        "-map", "[a]", "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-map_metadata", "-1", audio], check=True)
    # The trimming command takes at most 100 MiB, which ten minutes of WAV
    # pass: it trims the same sound as MP3.
    mp3 = os.path.join(out, "audio.mp3")
    subprocess.run(FFMPEG + ["-i", audio, "-c:a", "libmp3lame", "-q:a", "2", "-fflags", "+bitexact",
                             "-map_metadata", "-1", mp3], check=True)
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump({"quick": quick, "files": [{"name": "video.mp4", "seconds": video_s, "size": size},
                                             {"name": "audio.wav", "seconds": audio_s},
                                             {"name": "audio.mp3", "seconds": audio_s}]}, f, indent=2)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Times our video conversion, frame extraction, GIF export, audio
conversion, trimming and audio extraction against bare ffmpeg with the same
arguments (the driver prints the list each tool gives ffmpeg), on the same
files and the same two cores; the GIF also against ffmpeg's two-pass
palettegen/paletteuse at the same width and frame rate. Prints one table
(also saved as report.json beside commands.log).

  compare.py --driver PATH --work DIR [--quick]

Each run works in a folder of its own under DIR, removed at its end; the
sources are made once under DIR and shared.

Gates: every output opens in ffprobe and lasts what was asked (the source,
the trimmed span, the GIF's span); a breach exits non-zero. --quick: the
short sources, gates only, no table.
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "documents"))
import side_by_side as sbs  # noqa: E402

TOOLS = ["ffmpeg", "time", "util-linux"]
TOLERANCE = 0.15  # seconds: an MP3's padding, a GIF's last frame


def probe(path):
    """(duration in seconds, first video stream's width) or None."""
    proc = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=width,codec_type",
                           "-of", "json", path], capture_output=True, text=True)
    if proc.returncode != 0:
        return None
    data = json.loads(proc.stdout)
    duration = data.get("format", {}).get("duration")
    width = next((s.get("width") for s in data.get("streams", []) if s.get("codec_type") == "video"), None)
    return (float(duration) if duration not in (None, "N/A") else None), width


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    driver = os.path.abspath(args.driver)
    fixtures = sbs.fixtures(work, args.quick, os.path.join(HERE, "make_fixtures.py"))
    with open(os.path.join(fixtures, "manifest.json")) as f:
        manifest = {e["name"]: e for e in json.load(f)["files"]}
    video = os.path.join(fixtures, "video.mp4")
    audio = os.path.join(fixtures, "audio.wav")
    mp3 = os.path.join(fixtures, "audio.mp3")
    video_s, audio_s = manifest["video.mp4"]["seconds"], manifest["audio.wav"]["seconds"]
    bench = sbs.Bench("media", work, TOOLS, args.quick)

    def duration_gate(label, path, want, width=None):
        got = probe(path) if path and os.path.exists(path) else None
        if got is None:
            bench.breaches.append(f"{label}: {path} does not open in ffprobe")
            return
        if want is not None and (got[0] is None or abs(got[0] - want) > TOLERANCE):
            bench.breaches.append(f"{label}: {path} lasts {got[0]} s, not {want} s")
        if width is not None and got[1] != width:
            bench.breaches.append(f"{label}: {path} is {got[1]} wide, not {width}")

    def published(answer):
        result = (answer or {}).get("result")
        if isinstance(result, str):
            return result
        if isinstance(result, dict):
            for key in ("outputPath", "output_path"):
                if result.get(key):
                    return result[key]
            paths = result.get("outputPaths") or result.get("output_paths")
            if paths:
                return paths[0]
            # The video batch names only its folder: its one published file.
            folder = result.get("output_dir")
            if folder and os.path.isdir(folder):
                found = [n for n in os.listdir(folder) if not n.startswith(".")]
                if len(found) == 1:
                    return os.path.join(folder, found[0])
        return None

    def side_by_side(row, tool, options, ext, want, width=None, note=""):
        """Ours, then bare ffmpeg with the argument list our tool gives it."""
        src = {"trim": mp3, "audio": audio}.get(tool, video)
        dest = os.path.join(bench.home, "Documents", row, "bare", "out" + ext)

        def once():
            ours = bench.ours([driver, tool, src, bench.out(row, "ours"), *options], row)
            bench.out(row, "bare")
            listed = subprocess.run([driver, "args", tool, src, dest, *options], capture_output=True, text=True,
                                    check=True)
            arguments = json.loads(listed.stdout)
            bare = bench.bare(["ffmpeg", *arguments], row)
            # The command's own steps bare: its duration probe (which ends
            # without an output, exit 1), then the same run.
            bench.out(row, "bare")
            steps = bench.bare(["sh", "-c", 'ffmpeg -hide_banner -i "$1" 2>/dev/null; shift; exec ffmpeg "$@"', "sh",
                                src, *arguments], f"{row} steps")
            return {"ours": ours, "bare": bare, "steps": steps}
        timed = once()
        # Short rows: the best of three rounds, the load of the machine being what it is.
        if not args.quick and timed["bare"]["wall"] < 20:
            timed = bench.rounds(3, once, first=timed)
        ours, bare = timed["ours"], timed["bare"]
        mine = published(ours["answer"])
        if mine is None and ours["rc"] == 0:
            bench.breaches.append(f"{row}: no output path in {json.dumps(ours['answer'])[:300]}")
        duration_gate(row, mine, want, width)
        duration_gate(f"bare {row}", dest, want, width)
        mine_bytes = os.path.getsize(mine) if mine and os.path.exists(mine) else None
        peer_bytes = os.path.getsize(dest) if os.path.exists(dest) else None
        bench.add(row, "ffmpeg same arguments", ours, bare, ours_bytes=mine_bytes, peer_bytes=peer_bytes, note=note)
        bench.add(row, "probe + same arguments, bare", ours, timed["steps"], note="the command's two ffmpeg runs")
        return ours, mine_bytes

    if args.quick:
        frame_ms, gif = 1000, (500, 2500, 12, 160)
        trim = (1.0, 3.0)
    else:
        frame_ms, gif = 30000, (10000, 20000, 12, 640)
        trim = (60.0, 180.0)

    side_by_side("video-mp4", "video", ["MP4"], ".mp4", video_s, note="libx264 fast crf 23, aac")
    side_by_side("frame-png", "frame", [str(frame_ms), "png"], ".png", None, note=f"at {frame_ms} ms")
    side_by_side("frame-jpg", "frame", [str(frame_ms), "jpg"], ".jpg", None, note=f"at {frame_ms} ms")
    start, end, fps, width = gif
    span = (end - start) / 1000
    gif_ours, gif_bytes = side_by_side("gif", "gif", [str(start), str(end), str(fps), str(width), "balanced"], ".gif",
                                       span, width, note=f"{span:g} s at {width} wide, {fps} fps, one pass")
    # ffmpeg's two-pass recipe: the palette to a file, then applied.
    folder = bench.out("gif-two-pass")
    palette, dest = os.path.join(folder, "palette.png"), os.path.join(folder, "out.gif")
    scale = f"fps={fps},scale={width}:-2:flags=lanczos"
    seek = ["-ss", f"{start / 1000:g}", "-t", f"{span:g}"]

    def two_pass():
        first = bench.bare(["ffmpeg", "-hide_banner", "-nostdin", "-y", *seek, "-i", video, "-vf",
                            f"{scale},palettegen", palette], "gif palettegen")
        second = bench.bare(["ffmpeg", "-hide_banner", "-nostdin", "-y", *seek, "-i", video, "-i", palette,
                             "-lavfi", f"{scale}[x];[x][1:v]paletteuse", "-loop", "0", dest], "gif paletteuse")
        both = {k: first[k] + second[k] for k in ("wall", "user", "system")}
        both["rss_kib"] = max(first["rss_kib"], second["rss_kib"])
        return {"bare": both}
    both = bench.rounds(1 if args.quick else 3, two_pass)["bare"]
    duration_gate("two-pass gif", dest, span, width)
    peer_bytes = os.path.getsize(dest) if os.path.exists(dest) else None
    bench.add("gif", "ffmpeg palettegen + paletteuse (2 runs)", gif_ours, both, ours_bytes=gif_bytes,
              peer_bytes=peer_bytes, bytes_ratio=gif_bytes / peer_bytes if gif_bytes and peer_bytes else None,
              note="ours seeks after the input; the recipe before it")
    side_by_side("audio-mp3", "audio", ["MP3", "medium"], ".mp3", audio_s)
    side_by_side("audio-flac", "audio", ["FLAC", "medium"], ".flac", audio_s)
    side_by_side("trim", "trim", [f"{trim[0]:g}", f"{trim[1]:g}"], ".mp3", trim[1] - trim[0],
                 note=f"{trim[0]:g}-{trim[1]:g} s of the MP3, stream copy")
    side_by_side("extract-mp3", "extract", ["MP3"], ".mp3", video_s)
    return bench.finish()


if __name__ == "__main__":
    sys.exit(main())

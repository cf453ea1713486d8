// Media inputs: the kinds of file the tools take, what a probe says about a
// video, times as the pages show them, and the request ids of the preview.
import { call, type VideoInfo } from "../../client";
import type { InputDetails } from "../shared/inputs";

export const VIDEO_EXTENSIONS = ["mp4", "mov", "mkv", "avi", "webm", "m4v", "wmv", "flv", "ts"] as const;
export const AUDIO_EXTENSIONS = ["mp3", "aac", "m4a", "wav", "ogg", "wma", "flac", "alac"] as const;
export const VIDEO_TARGETS = ["MP4", "MKV", "MOV", "WEBM", "AVI", "TS", "FLV", "WMV"] as const;
export const AUDIO_TARGETS = ["MP3", "AAC", "WAV", "FLAC", "OGG", "ALAC"] as const;
export const AUDIO_QUALITIES = ["low", "medium", "high"] as const;

// "1:05.250" for 65250 ms; hours only when there are some.
export function formatTime(ms: number, withMillis = false): string {
  const total = Math.max(0, Math.round(ms));
  const h = Math.floor(total / 3_600_000);
  const m = Math.floor((total % 3_600_000) / 60_000);
  const s = Math.floor((total % 60_000) / 1000);
  const rest = total % 1000;
  const two = (n: number) => String(n).padStart(2, "0");
  const clock = h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
  return withMillis ? `${clock}.${String(rest).padStart(3, "0")}` : clock;
}

export function durationMs(info: VideoInfo | null | undefined): number | null {
  const d = info?.duration;
  return typeof d === "number" && Number.isFinite(d) && d > 0 ? Math.round(d * 1000) : null;
}

// The facts of a video for its row: picture size, length, frame rate and
// its sound tracks with their codecs.
export function videoFacts(info: VideoInfo): string {
  const parts: string[] = [];
  const ms = durationMs(info);
  if (ms !== null) parts.push(formatTime(ms));
  if (typeof info.frame_rate === "number" && info.frame_rate > 0) parts.push(`${Math.round(info.frame_rate * 100) / 100} fps`);
  const codecs = info.audio_tracks.map((t) => t.codec).filter(Boolean);
  if (codecs.length > 0) parts.push(`♪ ${codecs.join(", ")}`);
  return parts.join(" · ");
}

// A sound track as the pages name it: codec, channels and language, when known.
export function trackText(track: { codec: string; channels: string; language: string }): string {
  const language = track.language === "und" ? "" : track.language;
  return [track.codec, track.channels, language].filter(Boolean).join(" · ");
}

export async function inspectVideo(path: string, known: Map<string, VideoInfo>): Promise<InputDetails> {
  const info = await call("probe_video", { inputPath: path });
  known.set(path, info);
  return { size: info.file_size, width: info.width || undefined, height: info.height || undefined };
}

let counter = 0;

// "preview-" + the time in milliseconds + "-" + a counter of the page.
export function previewRequestId(now: number = Date.now()): string {
  counter += 1;
  return `preview-${now}-${counter}`;
}

// Media transcription: the kinds it takes, the languages, the answer's three
// files, its progress, and the model list with downloads keyed by model.
import { readModels } from "../matting/matting";
export const TRANSCRIPTION_EXTENSIONS = [
  "mp3", "aac", "m4a", "wav", "flac", "alac", "ogg", "wma", "mp4", "mkv", "avi", "mov", "flv", "wmv", "webm", "ts",
] as const;
export const LANGUAGES = ["auto", "zh", "en"] as const;
export type Language = (typeof LANGUAGES)[number];
export const TRANSCRIPTS_SUBFOLDER = "Transcripts";
export const TOOL = "transcription";

// The written files of an answer, JSON, subtitles and text, in that order.
export function resultFiles(answer: unknown): string[] {
  if (!answer || typeof answer !== "object") return [];
  const a = answer as Record<string, unknown>;
  return [a.raw_json_path, a.raw_srt_path, a.raw_txt_path].filter((p): p is string => typeof p === "string" && p !== "");
}

// "transcription-progress": `progress` is a percentage.
export function transcriptionPercent(payload: unknown): { percent: number; phase: string } | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.progress !== "number" || !Number.isFinite(p.progress)) return null;
  return { percent: Math.max(0, Math.min(100, p.progress)), phase: typeof p.phase === "string" ? p.phase : "" };
}

export interface TranscriptionModel {
  id: string;
  name: string;
  bytes: number;
  installed: boolean;
  current: boolean;
}

// The list has the matting list's shape, less the note.
export function readTranscriptionModels(answer: unknown): TranscriptionModel[] {
  return readModels(answer).map(({ note: _note, ...model }) => model);
}

export const TRANSCRIPTION_CANCELLED = "transcription:cancelled";

// Media transcription: the kinds it takes, the languages, the answer's three
// files, its progress, and the model list with downloads keyed by model.
import type { TextKey } from "../../shared/i18n/i18n";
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

// What a run's phase is called on the page; a phase the page does not know
// is shown as the run in general.
const PHASES = ["preparing", "transcribing", "publishing", "complete"] as const;
export function phaseKey(phase: string): TextKey {
  return (PHASES as readonly string[]).includes(phase) ? (`transcription.phases.${phase}` as TextKey) : "transcription.working";
}

// The model catalogue's rows by id, named in the page's language; an id the
// page does not know keeps the name the list gives.
export function modelNameKey(id: string): TextKey | null {
  return ["base", "small", "medium"].includes(id) ? (`transcription.models.names.${id}` as TextKey) : null;
}

// Whether the speech tools can run: the engine is there and a model is
// installed and chosen. "no-model" also when models are installed but
// none is chosen.
export type SpeechReadiness = "ready" | "no-model" | "no-engine";
export function speechReadiness(models: readonly TranscriptionModel[], engine: boolean): SpeechReadiness {
  if (!engine) return "no-engine";
  return models.some((m) => m.installed && m.current) ? "ready" : "no-model";
}

// Meeting recordings transcribed as named jobs, and what the tray's quit
// may do while the meeting tool is open.
import { newId } from "../../client";

export const MEETINGS_SUBFOLDER = "Meetings";
// Seconds of speech sent as one live segment.
export const LIVE_SEGMENT = 16000 * 6;

export function meetingJobId(): string {
  return "meeting-" + newId();
}

// "meeting-transcription-progress" of the job `jobId`; "publishing" and
// "complete" end the time a cancel can reach it.
export function readMeetingProgress(jobId: string, payload: unknown): { percent: number; phase: string; cancellable: boolean } | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as { jobId?: unknown; phase?: unknown; progress?: unknown };
  if (p.jobId !== jobId) return null;
  const phase = typeof p.phase === "string" ? p.phase : "";
  const raw = typeof p.progress === "number" && Number.isFinite(p.progress) ? p.progress : 0;
  return { percent: Math.max(0, Math.min(100, raw)), phase, cancellable: phase !== "publishing" && phase !== "complete" };
}

export interface QuitState {
  recording: boolean;
  committing: boolean;
  unsaved: boolean;
}

// The tray's quit: refused while recording or committing, agreed when
// nothing needs saving, otherwise agreed once the draft is saved.
export async function answerQuit(state: QuitState, saveDraft: () => Promise<void>): Promise<boolean> {
  if (state.recording || state.committing) return false;
  if (!state.unsaved) return true;
  try {
    await saveDraft();
    return true;
  } catch {
    return false;
  }
}

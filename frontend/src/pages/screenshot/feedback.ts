// The toast's message: "desktop-feedback" events and the boot answer carry
// {revision, kind, lang}; one older than the last shown is dropped.
import type { Lang } from "../../shared/language";

export const FEEDBACK_KINDS = ["copied", "saved", "phraseAdded", "orderSaved"] as const;
export type FeedbackKind = (typeof FEEDBACK_KINDS)[number];

export interface Feedback {
  revision: number;
  kind: FeedbackKind;
  lang: Lang;
}

export function readFeedback(value: unknown): Feedback | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.revision !== "number" || !Number.isInteger(v.revision) || v.revision < 0) return null;
  if (!(FEEDBACK_KINDS as readonly unknown[]).includes(v.kind)) return null;
  return { revision: v.revision, kind: v.kind as FeedbackKind, lang: v.lang === "en" ? "en" : "zh" };
}

export class FeedbackRevisions {
  private shown = -1;

  // The message to show, or null when it is malformed or older than the last shown.
  accept(value: unknown): Feedback | null {
    const feedback = readFeedback(value);
    if (!feedback || feedback.revision < this.shown) return null;
    this.shown = feedback.revision;
    return feedback;
  }
}

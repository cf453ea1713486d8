// The teleprompter's rules: which recognised texts count, the prompt sent
// with each window, the rolling windows of samples, and how a heard text
// moves the script position.
import { MAX_SEGMENT, padSegment } from "../meeting/audio";

export const KEEP_CONFIDENCE = 0.35;
export const MAX_PROMPT = 600;
// How far ahead of the position a heard text is looked for, in script characters.
export const LOOK_AHEAD = 400;

// A recognised text counts when its confidence is absent or at least 0.35.
export function keptText(answer: unknown): string | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as { text?: unknown; confidence?: unknown };
  if (typeof a.text !== "string" || a.text.trim() === "") return null;
  if (a.confidence !== null && a.confidence !== undefined) {
    if (typeof a.confidence !== "number" || !(a.confidence >= KEEP_CONFIDENCE)) return null;
  }
  return a.text;
}

// The script around the position: a little of what was read, then what comes.
export function promptAround(script: string, position: number): string {
  const chars = [...script];
  const start = Math.max(0, Math.min(position, chars.length) - 100);
  return chars.slice(start, start + MAX_PROMPT).join("");
}

interface Normalised {
  text: string[]; // letters and digits, lower case
  at: number[]; // each one's index in the script (code points)
}

function normalise(text: string): Normalised {
  const out: Normalised = { text: [], at: [] };
  [...text].forEach((c, i) => {
    if (/[\p{L}\p{N}]/u.test(c)) {
      out.text.push(c.toLowerCase());
      out.at.push(i);
    }
  });
  return out;
}

export interface Advance {
  from: number; // the matched span in the script, in code points
  to: number;
}

// Where a heard text lies in the script from `position` on: the longest
// piece of it (at least half of it, at least two characters) found ahead;
// the position moves to the end of that span.
export function matchHeard(script: string, position: number, heard: string): Advance | null {
  const s = normalise(script);
  const h = normalise(heard).text;
  if (h.length < 2) return null;
  let first = s.at.findIndex((i) => i >= position);
  if (first < 0) return null;
  const last = Math.min(s.text.length, first + LOOK_AHEAD + h.length);
  const window = s.text.slice(first, last).join("");
  for (let length = h.length; length >= Math.max(2, Math.ceil(h.length / 2)); length--) {
    let best = -1;
    for (let from = 0; from + length <= h.length; from++) {
      const found = window.indexOf(h.slice(from, from + length).join(""));
      if (found >= 0 && (best < 0 || found < best)) best = found;
    }
    if (best >= 0) {
      const start = first + best;
      return { from: s.at[start], to: s.at[start + length - 1] + 1 };
    }
  }
  return null;
}

// The last `size` samples, handed out every `hop` samples.
export class RollingWindow {
  private buffer: Int16Array;
  private filled = 0;
  private sinceLast = 0;

  constructor(private readonly size: number, private readonly hop: number) {
    if (size > MAX_SEGMENT) throw new RangeError("window");
    this.buffer = new Int16Array(size);
  }

  push(samples: Int16Array): Int16Array | null {
    for (let at = 0; at < samples.length; at += this.size) {
      const part = samples.subarray(at, at + this.size);
      const keep = Math.min(this.filled, this.size - part.length);
      this.buffer.copyWithin(0, this.filled - keep, this.filled);
      this.buffer.set(part, keep);
      this.filled = keep + part.length;
    }
    this.sinceLast += samples.length;
    if (this.sinceLast < this.hop) return null;
    this.sinceLast = 0;
    return padSegment(this.buffer.slice(0, this.filled));
  }
}

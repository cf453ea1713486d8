// What the colour tool of `main` knows: the latest sample from the overlay,
// whether the overlay is open, and the colours kept from earlier picks.
import { emit } from "../../client";
import { currentLang } from "../../shared/i18n/i18n";
import type { Lang } from "../../shared/language";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";

export const COLOUR_EVENTS = {
  ready: "screen-picker-ready",
  picked: "screen-color-picked",
  cancelled: "screen-picker-cancelled",
  closed: "screen-picker-closed",
  // From main to the overlay, whose webview keeps its own storage: the
  // interface language, in answer to each "ready".
  language: "screen-picker-language",
} as const;

export const OVERLAY_LABEL = "color-picker-overlay";

// The language a "screen-picker-language" payload names, if any.
export function overlayLanguage(payload: unknown): Lang | null {
  const lang = (payload as { lang?: unknown } | null)?.lang;
  return lang === "zh" || lang === "en" ? lang : null;
}

export interface ColourSample {
  x?: number;
  y?: number;
  hex: string;
  rgb: string;
  pixels?: number[];
  width?: number;
  height?: number;
}

export interface ColourState {
  current: ColourSample | null;
  picking: boolean;
  history: string[];
}

export const MAX_HISTORY = 24;

export function normaliseHex(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const m = /^#?([0-9a-fA-F]{6})$/.exec(value.trim());
  return m ? "#" + m[1].toUpperCase() : null;
}

export function rgbOf(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function hslText(hex: string): string {
  const [r, g, b] = rgbOf(hex).map((v) => v / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
  }
  return `hsl(${Math.round(h)}, ${Math.round(s * 100)}%, ${Math.round(l * 100)}%)`;
}

export function sampleOf(value: unknown): ColourSample | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  const hex = normaliseHex(v.hex);
  if (!hex) return null;
  const [r, g, b] = rgbOf(hex);
  return { ...(v as object), hex, rgb: typeof v.rgb === "string" ? v.rgb : `rgb(${r}, ${g}, ${b})` } as ColourSample;
}

type Listener = (state: ColourState) => void;
let state: ColourState = { current: null, picking: false, history: readStored<string[]>(STORAGE_KEYS.colours, []).filter((h) => normaliseHex(h)) };
const listeners = new Set<Listener>();

function set(next: Partial<ColourState>) {
  state = { ...state, ...next };
  writeStored(STORAGE_KEYS.colours, state.history);
  for (const l of listeners) l(state);
}

export const colourStore = {
  subscribe(l: Listener) {
    listeners.add(l);
    l(state);
    return () => listeners.delete(l);
  },
};

export function remember(hex: string) {
  set({ history: [hex, ...state.history.filter((h) => h !== hex)].slice(0, MAX_HISTORY) });
}

export const colourEvents = {
  ready: () => {
    set({ picking: true });
    void emit(OVERLAY_LABEL, COLOUR_EVENTS.language, { lang: currentLang() }).catch(() => {});
  },
  picked: (payload: unknown) => {
    const sample = sampleOf(payload);
    if (sample) set({ current: sample });
  },
  cancelled: () => set({ picking: false }),
  closed: () => {
    set({ picking: false });
    if (state.current) remember(state.current.hex);
  },
  choose: (hex: string) => {
    const n = normaliseHex(hex);
    if (!n) return;
    const [r, g, b] = rgbOf(n);
    set({ current: { hex: n, rgb: `rgb(${r}, ${g}, ${b})` } });
  },
  clearHistory: () => set({ history: [] }),
  opening: () => set({ picking: true }),
  openFailed: () => set({ picking: false }),
};

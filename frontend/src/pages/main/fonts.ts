// The four interface font slots: an imported file through the asset
// protocol, else the shipped or system face.
import { call } from "../../client";

export interface CustomFontEntry {
  slot: string;
  path: string;
  file_name: string;
}

export const FONT_SLOTS = ["cn-medium", "cn-bold", "en-regular", "en-bold"] as const;
export type FontSlot = (typeof FONT_SLOTS)[number];

// The address the asset protocol serves a local file under.
export function assetUrl(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}

const FALLBACK: Record<FontSlot, string> = {
  "cn-medium": 'local("Noto Sans CJK SC Medium"), local("Noto Sans CJK SC"), local("WenQuanYi Micro Hei"), local("Source Han Sans SC")',
  "cn-bold": 'local("Noto Sans CJK SC Bold"), local("Noto Sans CJK SC"), local("WenQuanYi Micro Hei"), local("Source Han Sans SC")',
  "en-regular": 'url("/assets/fonts/Inter-Regular.otf") format("opentype")',
  "en-bold": 'url("/assets/fonts/Inter-Bold.otf") format("opentype")',
};

const FACE: Record<FontSlot, { family: string; weight: number }> = {
  "cn-medium": { family: "PV CN", weight: 400 },
  "cn-bold": { family: "PV CN", weight: 700 },
  "en-regular": { family: "PV EN", weight: 400 },
  "en-bold": { family: "PV EN", weight: 700 },
};

export function fontFaceCss(entries: readonly CustomFontEntry[]): string {
  return FONT_SLOTS.map((slot) => {
    const custom = entries.find((e) => e.slot === slot);
    const src = custom ? `url("${assetUrl(custom.path)}")` : FALLBACK[slot];
    const { family, weight } = FACE[slot];
    return `@font-face { font-family: "${family}"; font-weight: ${weight}; font-display: swap; src: ${src}; }`;
  }).join("\n");
}

export async function applyCustomFonts(entries?: readonly CustomFontEntry[]): Promise<readonly CustomFontEntry[]> {
  let list = entries;
  if (!list) {
    try {
      list = await call("list_custom_fonts");
    } catch {
      list = [];
    }
  }
  let style = document.getElementById("pv-fonts") as HTMLStyleElement | null;
  if (!style) {
    style = document.createElement("style");
    style.id = "pv-fonts";
    document.head.append(style);
  }
  style.textContent = fontFaceCss(list);
  return list;
}

if (typeof document !== "undefined") {
  const style = document.createElement("style");
  style.id = "pv-fonts";
  style.textContent = fontFaceCss([]);
  document.head.append(style);
}

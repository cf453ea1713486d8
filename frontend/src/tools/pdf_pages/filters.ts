// Looks for rendered pages, applied to their RGBA pixels in place:
// "enhance" makes a scanned page clearer (levels stretched so the paper turns
// white and the ink dark, then a light sharpening), in colour, grey or black
// and white; "scan" makes a clean page look scanned (grey, slightly faded,
// on off-white paper, with grain).

export const ENHANCE_MODES = ["color", "gray", "bw"] as const;
export type EnhanceMode = (typeof ENHANCE_MODES)[number];

export type PageFilter = { kind: "none" } | { kind: "enhance"; mode: EnhanceMode } | { kind: "scan"; seed: number };

const luma = (r: number, g: number, b: number) => (r * 299 + g * 587 + b * 114) / 1000;

// The levels below which 1 % and above which 8 % of the pixels lie: ink and paper.
function levels(data: Uint8ClampedArray): { low: number; high: number } {
  const histogram = new Uint32Array(256);
  const pixels = data.length / 4;
  for (let i = 0; i < data.length; i += 4) histogram[Math.round(luma(data[i], data[i + 1], data[i + 2]))]++;
  let low = 0;
  let high = 255;
  for (let v = 0, seen = 0; v < 256; v++) {
    seen += histogram[v];
    if (seen >= pixels * 0.01) {
      low = v;
      break;
    }
  }
  for (let v = 255, seen = 0; v >= 0; v--) {
    seen += histogram[v];
    if (seen >= pixels * 0.08) {
      high = v;
      break;
    }
  }
  if (high - low < 32) return { low: Math.max(0, high - 32), high };
  return { low, high };
}

function sharpen(data: Uint8ClampedArray, width: number, height: number): void {
  const source = new Uint8ClampedArray(data);
  const amount = 0.5;
  for (let y = 1; y < height - 1; y++) {
    for (let x = 1; x < width - 1; x++) {
      const o = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) {
        const around = source[o - 4 + c] + source[o + 4 + c] + source[o - width * 4 + c] + source[o + width * 4 + c];
        data[o + c] = source[o + c] + amount * (4 * source[o + c] - around);
      }
    }
  }
}

function enhance(data: Uint8ClampedArray, width: number, height: number, mode: EnhanceMode): void {
  const { low, high } = levels(data);
  const scale = 255 / (high - low);
  for (let i = 0; i < data.length; i += 4) {
    if (mode === "color") {
      for (let c = 0; c < 3; c++) data[i + c] = (data[i + c] - low) * scale;
    } else {
      let v = (luma(data[i], data[i + 1], data[i + 2]) - low) * scale;
      if (mode === "bw") v = v < 150 ? 0 : 255;
      data[i] = data[i + 1] = data[i + 2] = v;
    }
  }
  if (mode !== "bw") sharpen(data, width, height);
}

// A small seeded generator, so a page looks the same each time.
function random(seed: number): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

function scan(data: Uint8ClampedArray, seed: number): void {
  const next = random(seed);
  for (let i = 0; i < data.length; i += 4) {
    const v = 18 + luma(data[i], data[i + 1], data[i + 2]) * 0.84 + (next() - 0.5) * 14;
    data[i] = v + 3;
    data[i + 1] = v + 1;
    data[i + 2] = v - 5;
  }
}

export function applyFilter(data: Uint8ClampedArray, width: number, height: number, filter: PageFilter): void {
  if (filter.kind === "enhance") enhance(data, width, height, filter.mode);
  else if (filter.kind === "scan") scan(data, filter.seed);
}

// The slight turn of a scanned page, in radians (at most about 0.4°).
export function scanTurn(seed: number): number {
  return (random(seed * 7919 + 13)() - 0.5) * 0.014;
}

// The waveform of a sound file: the loudest sample of each of a number of
// equal slices, 0 to 1. WAV files are read here, sample by sample; other
// formats are decoded by the webview first.

export interface Waveform {
  peaks: Float32Array;
  durationMs: number;
}

interface WavFormat {
  format: number;
  channels: number;
  rate: number;
  bits: number;
  data: Uint8Array;
}

function readWav(bytes: Uint8Array): WavFormat | null {
  if (bytes.length < 44) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at: number) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (tag(0) !== "RIFF" || tag(8) !== "WAVE") return null;
  let at = 12;
  let format: Omit<WavFormat, "data"> | null = null;
  while (at + 8 <= bytes.length) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === "fmt " && size >= 16) {
      let code = view.getUint16(body, true);
      // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format.
      if (code === 0xfffe && size >= 26) code = view.getUint16(body + 24, true);
      format = { format: code, channels: view.getUint16(body + 2, true), rate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true) };
    } else if (id === "data" && format) {
      return { ...format, data: bytes.subarray(body, Math.min(bytes.length, body + size)) };
    }
    at = body + size + (size & 1);
  }
  return null;
}

function wavPeaks(wav: WavFormat, slices: number): Waveform | null {
  const { format, channels, rate, bits, data } = wav;
  const width = bits / 8;
  const integer = format === 1 && (bits === 8 || bits === 16 || bits === 24 || bits === 32);
  const float = format === 3 && bits === 32;
  if ((!integer && !float) || channels < 1 || rate < 1) return null;
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const frames = Math.floor(data.length / (width * channels));
  const peaks = new Float32Array(slices);
  const sample = (at: number): number => {
    if (float) return view.getFloat32(at, true);
    if (bits === 8) return (data[at] - 128) / 128;
    if (bits === 16) return view.getInt16(at, true) / 32768;
    if (bits === 24) return ((data[at] | (data[at + 1] << 8) | (data[at + 2] << 16)) << 8 >> 8) / 8388608;
    return view.getInt32(at, true) / 2147483648;
  };
  // At most a few million samples are looked at, evenly spread.
  const step = Math.max(1, Math.floor(frames / 4_000_000));
  for (let f = 0; f < frames; f += step) {
    const slice = Math.min(slices - 1, Math.floor((f / frames) * slices));
    const v = Math.abs(sample(f * width * channels));
    if (v > peaks[slice]) peaks[slice] = v;
  }
  return { peaks, durationMs: (frames / rate) * 1000 };
}

export function peaksOfWav(bytes: Uint8Array, slices: number): Waveform | null {
  const wav = readWav(bytes);
  return wav ? wavPeaks(wav, slices) : null;
}

export function peaksOfChannel(samples: Float32Array, sampleRate: number, slices: number): Waveform {
  const peaks = new Float32Array(slices);
  const step = Math.max(1, Math.floor(samples.length / 4_000_000));
  for (let i = 0; i < samples.length; i += step) {
    const slice = Math.min(slices - 1, Math.floor((i / samples.length) * slices));
    const v = Math.abs(samples[i]);
    if (v > peaks[slice]) peaks[slice] = v;
  }
  return { peaks, durationMs: (samples.length / sampleRate) * 1000 };
}

// Dragging on the waveform. A press within `grabMs` of an edge of the kept
// span takes that edge; a press anywhere else starts a new span there, which
// the drag stretches to wherever the pointer is, either way.
export interface Span {
  start: number;
  end: number;
}
export type SpanDrag = { kind: "start" } | { kind: "end" } | { kind: "range"; anchor: number };

// The shortest span a drag leaves, in milliseconds.
export const MIN_SPAN_MS = 10;

export function pressSpan(at: number, span: Span, grabMs: number): SpanDrag {
  const toStart = Math.abs(at - span.start);
  const toEnd = Math.abs(at - span.end);
  if (Math.min(toStart, toEnd) <= grabMs) return { kind: toStart <= toEnd ? "start" : "end" };
  return { kind: "range", anchor: at };
}

// The span while the pointer is at `at`, within 0..`duration`.
export function dragSpan(drag: SpanDrag, at: number, span: Span, duration: number): Span {
  const time = Math.round(Math.max(0, Math.min(duration, at)));
  if (drag.kind === "start") return { start: Math.max(0, Math.min(time, span.end - MIN_SPAN_MS)), end: span.end };
  if (drag.kind === "end") return { start: span.start, end: Math.min(duration, Math.max(time, span.start + MIN_SPAN_MS)) };
  // A new span takes over only once it is long enough to keep.
  const anchor = Math.round(drag.anchor);
  if (Math.abs(time - anchor) < MIN_SPAN_MS) return span;
  return { start: Math.min(anchor, time), end: Math.max(anchor, time) };
}

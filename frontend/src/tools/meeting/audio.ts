// Microphone audio as the speech commands take it: one channel at 16 kHz as
// signed 16-bit values; segments padded with silence to at least 8000
// samples and cut at 192,000.
export const TARGET_RATE = 16000;
export const MIN_SEGMENT = 8000;
export const MAX_SEGMENT = 192_000;

export function floatToInt16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const v = Number.isFinite(samples[i]) ? Math.max(-1, Math.min(1, samples[i])) : 0;
    out[i] = v < 0 ? Math.round(v * 32768) : Math.round(v * 32767);
  }
  return out;
}

// A windowed-sinc low-pass below the target's Nyquist frequency, then
// linear interpolation at the target's sample times; the state carries
// across chunks, so a stream cut anywhere resamples as one.
export class Resampler {
  private readonly taps: Float32Array;
  private readonly history: Float32Array;
  private readonly step: number;
  private position = 0; // of the next output, in input samples since the start
  private consumed = 0; // input samples seen
  private previous = 0; // the last filtered sample

  constructor(readonly inputRate: number, readonly outputRate: number = TARGET_RATE, tapCount = 63) {
    this.step = inputRate / outputRate;
    const cutoff = Math.min(0.5, (0.45 * outputRate) / inputRate);
    const taps = new Float32Array(tapCount);
    const mid = (tapCount - 1) / 2;
    let sum = 0;
    for (let i = 0; i < tapCount; i++) {
      const x = i - mid;
      const sinc = x === 0 ? 2 * cutoff : Math.sin(2 * Math.PI * cutoff * x) / (Math.PI * x);
      const window = 0.42 - 0.5 * Math.cos((2 * Math.PI * i) / (tapCount - 1)) + 0.08 * Math.cos((4 * Math.PI * i) / (tapCount - 1));
      taps[i] = sinc * window;
      sum += taps[i];
    }
    for (let i = 0; i < tapCount; i++) taps[i] /= sum;
    this.taps = taps;
    this.history = new Float32Array(tapCount);
  }

  // The filter's delay, in input samples.
  get delay(): number {
    return (this.taps.length - 1) / 2;
  }

  process(input: Float32Array): Float32Array {
    const out: number[] = [];
    const n = this.taps.length;
    for (let k = 0; k < input.length; k++) {
      this.history.copyWithin(0, 1);
      this.history[n - 1] = input[k];
      let y = 0;
      for (let i = 0; i < n; i++) y += this.taps[i] * this.history[i];
      const index = this.consumed++;
      // The outputs whose time lies after the previous filtered sample, up to this one.
      while (this.position <= index) {
        out.push(index === 0 ? y : this.previous + (y - this.previous) * (this.position - (index - 1)));
        this.position += this.step;
      }
      this.previous = y;
    }
    return Float32Array.from(out);
  }
}

// Silence added up to the least length the recogniser takes.
export function padSegment(samples: Int16Array): Int16Array {
  if (samples.length >= MIN_SEGMENT) return samples;
  const out = new Int16Array(MIN_SEGMENT);
  out.set(samples);
  return out;
}

// A recording's samples as the segments sent one by one: none longer than the cap, each padded.
export function cutSegments(samples: Int16Array): Int16Array[] {
  const out: Int16Array[] = [];
  for (let at = 0; at < samples.length; at += MAX_SEGMENT) out.push(padSegment(samples.subarray(at, at + MAX_SEGMENT)));
  return out;
}

// Collects the stream and hands out segments of `length` samples; the rest at `flush`.
export class SegmentCollector {
  private parts: Int16Array[] = [];
  private size = 0;
  private started = 0; // samples before the collected ones

  constructor(private readonly length: number) {
    if (length < MIN_SEGMENT || length > MAX_SEGMENT) throw new RangeError("segment length");
  }

  push(samples: Int16Array): { start: number; samples: Int16Array }[] {
    this.parts.push(samples);
    this.size += samples.length;
    const ready: { start: number; samples: Int16Array }[] = [];
    while (this.size >= this.length) {
      const all = this.take();
      ready.push({ start: this.started, samples: all.subarray(0, this.length) });
      this.started += this.length;
      const rest = all.slice(this.length);
      this.parts = rest.length > 0 ? [rest] : [];
      this.size = rest.length;
    }
    return ready;
  }

  flush(): { start: number; samples: Int16Array } | null {
    if (this.size === 0) return null;
    const all = this.take();
    const segment = { start: this.started, samples: padSegment(all) };
    this.started += all.length;
    this.parts = [];
    this.size = 0;
    return segment;
  }

  private take(): Int16Array {
    const all = new Int16Array(this.size);
    let at = 0;
    for (const p of this.parts) {
      all.set(p, at);
      at += p.length;
    }
    return all;
  }
}

// "m:ss" of a sample count at 16 kHz.
export function spanText(samples: number): string {
  const seconds = Math.floor(samples / TARGET_RATE);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// Reads a WAV file's waveform off the window's thread.
import { peaksOfWav } from "./waveform";

self.onmessage = (event: MessageEvent<{ bytes: ArrayBuffer; slices: number }>) => {
  const wave = peaksOfWav(new Uint8Array(event.data.bytes), event.data.slices);
  const reply = wave ? { peaks: wave.peaks.buffer, durationMs: wave.durationMs } : null;
  (self as unknown as Worker).postMessage(reply, reply ? [reply.peaks as ArrayBuffer] : []);
};

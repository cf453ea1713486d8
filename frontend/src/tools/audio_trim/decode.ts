// The waveform of an audio file for the trimming page: WAV in a worker,
// anything else through the webview's own decoder.
import { peaksOfChannel, type Waveform } from "./waveform";

export const WAVEFORM_SLICES = 1200;

function wavInWorker(bytes: ArrayBuffer): Promise<Waveform | null> {
  const worker = new Worker(new URL("./waveform_worker.ts", import.meta.url), { type: "module", name: "waveform" });
  return new Promise((resolve) => {
    worker.onmessage = (event: MessageEvent<{ peaks: ArrayBuffer; durationMs: number } | null>) => {
      worker.terminate();
      resolve(event.data ? { peaks: new Float32Array(event.data.peaks), durationMs: event.data.durationMs } : null);
    };
    worker.onerror = () => {
      worker.terminate();
      resolve(null);
    };
    worker.postMessage({ bytes, slices: WAVEFORM_SLICES });
  });
}

export async function waveformOf(bytes: Uint8Array): Promise<Waveform | null> {
  const wav = await wavInWorker(bytes.slice().buffer as ArrayBuffer);
  if (wav) return wav;
  try {
    const context = new OfflineAudioContext(1, 1, 44100);
    const audio = await context.decodeAudioData(bytes.slice().buffer as ArrayBuffer);
    return peaksOfChannel(audio.getChannelData(0), audio.sampleRate, WAVEFORM_SLICES);
  } catch {
    return null;
  }
}

// The audio worklet of the speech tools: the microphone's first channel
// resampled to 16 kHz and converted to 16-bit values in the audio thread,
// posted to the page about every 100 ms.
import { floatToInt16, Resampler, TARGET_RATE } from "./audio";

declare const sampleRate: number;
declare function registerProcessor(name: string, ctor: unknown): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}

class SpeechCapture extends AudioWorkletProcessor {
  private readonly resampler = new Resampler(sampleRate, TARGET_RATE);
  private pending: Float32Array[] = [];
  private count = 0;

  process(inputs: Float32Array[][]): boolean {
    const channel = inputs[0]?.[0];
    if (channel) {
      const out = this.resampler.process(channel);
      this.pending.push(out);
      this.count += out.length;
      if (this.count >= TARGET_RATE / 10) {
        const all = new Float32Array(this.count);
        let at = 0;
        for (const p of this.pending) {
          all.set(p, at);
          at += p.length;
        }
        const samples = floatToInt16(all);
        this.port.postMessage(samples, [samples.buffer]);
        this.pending = [];
        this.count = 0;
      }
    }
    return true;
  }
}

registerProcessor("plovarix-speech-capture", SpeechCapture);

// The microphone in the page: one channel with echo cancellation and noise
// suppression, through the capture worklet; `onSamples` gets 16 kHz 16-bit chunks.
import workletUrl from "./capture_worklet.ts?worker&url";

export interface Microphone {
  stop(): Promise<void>;
}

export async function openMicrophone(onSamples: (samples: Int16Array) => void): Promise<Microphone> {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
    video: false,
  });
  const context = new AudioContext();
  try {
    await context.audioWorklet.addModule(workletUrl);
    const source = context.createMediaStreamSource(stream);
    const node = new AudioWorkletNode(context, "plovarix-speech-capture", { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1 });
    node.port.onmessage = (event) => onSamples(event.data as Int16Array);
    source.connect(node);
    return {
      async stop() {
        node.port.onmessage = null;
        source.disconnect();
        for (const track of stream.getTracks()) track.stop();
        await context.close().catch(() => {});
      },
    };
  } catch (error) {
    for (const track of stream.getTracks()) track.stop();
    await context.close().catch(() => {});
    throw error;
  }
}

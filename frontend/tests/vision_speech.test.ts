import { describe, expect, it } from "vitest";
import { cutSegments, floatToInt16, MAX_SEGMENT, MIN_SEGMENT, padSegment, Resampler, SegmentCollector, spanText } from "../src/tools/meeting/audio";
import { meetingJobId, readMeetingProgress } from "../src/tools/meeting/meeting";
import { keptText, matchHeard, MAX_PROMPT, promptAround, RollingWindow } from "../src/tools/teleprompter/prompter";
import { modelNameKey, phaseKey, readTranscriptionModels, resultFiles, speechReadiness, transcriptionPercent } from "../src/tools/transcription/transcription";
import { setLang, tr } from "../src/shared/i18n/i18n";
import { failureText } from "../src/tools/shared/failure";

describe("microphone audio", () => {
  it("turns floats into 16-bit values, clamping what lies outside -1..1", () => {
    expect(Array.from(floatToInt16(Float32Array.from([0, 1, -1, 0.5, -0.5, 2, -3, NaN])))).toEqual([0, 32767, -32768, 16384, -16384, 32767, -32768, 0]);
  });

  it("resamples a 48 kHz sine to 16 kHz in chunks as one stream", () => {
    const rate = 48000, hz = 440;
    const input = Float32Array.from({ length: rate }, (_, i) => 0.8 * Math.sin((2 * Math.PI * hz * i) / rate));
    const resampler = new Resampler(rate);
    const parts: number[] = [];
    for (let at = 0; at < input.length; at += 128) parts.push(...resampler.process(input.subarray(at, at + 128)));
    expect(Math.abs(parts.length - 16000)).toBeLessThanOrEqual(1);
    // Past the filter's start, each output is the sine at its own time, less the filter's delay.
    let worst = 0;
    for (let j = 100; j < parts.length; j++) {
      const t = (j * 3 - resampler.delay) / rate;
      worst = Math.max(worst, Math.abs(parts[j] - 0.8 * Math.sin(2 * Math.PI * hz * t)));
    }
    expect(worst).toBeLessThan(0.01);
  });

  it("removes what the target rate cannot carry", () => {
    const rate = 48000;
    const input = Float32Array.from({ length: rate / 2 }, (_, i) => Math.sin((2 * Math.PI * 12000 * i) / rate));
    const out = new Resampler(rate).process(input);
    const peak = Math.max(...Array.from(out.subarray(200)).map(Math.abs));
    expect(peak).toBeLessThan(0.05);
  });

  it("pads segments with silence to 8000 samples and cuts at 192,000", () => {
    const short = padSegment(Int16Array.from([5, 6]));
    expect(short.length).toBe(MIN_SEGMENT);
    expect([short[0], short[1], short[2], short[MIN_SEGMENT - 1]]).toEqual([5, 6, 0, 0]);
    const long = new Int16Array(MAX_SEGMENT * 2 + 10).fill(1);
    expect(cutSegments(long).map((s) => s.length)).toEqual([MAX_SEGMENT, MAX_SEGMENT, MIN_SEGMENT]);
  });

  it("collects the stream into segments with their start and pads the last", () => {
    const collector = new SegmentCollector(16000);
    expect(collector.push(new Int16Array(10000))).toEqual([]);
    const ready = collector.push(new Int16Array(30000).fill(2));
    expect(ready.map((r) => [r.start, r.samples.length])).toEqual([[0, 16000], [16000, 16000]]);
    const last = collector.flush()!;
    expect([last.start, last.samples.length]).toEqual([32000, MIN_SEGMENT]);
    expect(collector.flush()).toBeNull();
    expect(() => new SegmentCollector(MAX_SEGMENT + 1)).toThrow();
    expect(spanText(16000 * 75)).toBe("1:15");
  });
});

describe("teleprompter", () => {
  it("keeps a text when its confidence is absent or at least 0.35", () => {
    expect(keptText({ text: "Hello world", confidence: 0.9 })).toBe("Hello world");
    expect(keptText({ text: "Hello world", confidence: 0.35 })).toBe("Hello world");
    expect(keptText({ text: "Hello world", confidence: null })).toBe("Hello world");
    expect(keptText({ text: "Hello world" })).toBe("Hello world");
    expect(keptText({ text: "Hello world", confidence: 0.2 })).toBeNull();
    expect(keptText({ text: "  ", confidence: 0.9 })).toBeNull();
  });

  it("prompts with at most 600 characters of the script around the position", () => {
    const script = "a".repeat(2000);
    expect(promptAround(script, 1000).length).toBe(MAX_PROMPT);
    expect(promptAround("short script", 3)).toBe("short script");
  });

  it("moves the position to the end of the heard text, ahead only", () => {
    const script = "Good evening. Hello world, and welcome. Hello world again.";
    const first = matchHeard(script, 0, "hello, world")!;
    expect(script.slice(first.from, first.to)).toBe("Hello world");
    const second = matchHeard(script, first.to, "Hello world")!;
    expect(second.from).toBe(script.lastIndexOf("Hello world"));
    expect(matchHeard(script, second.to, "Hello world")).toBeNull();
    expect(matchHeard("今天天气很好我们去公园散步", 0, "天气很好")).toEqual({ from: 2, to: 6 });
  });

  it("hands out the last window of samples every hop", () => {
    const rolling = new RollingWindow(32000, 16000);
    expect(rolling.push(new Int16Array(10000).fill(1))).toBeNull();
    const first = rolling.push(new Int16Array(8000).fill(2))!;
    expect(first.length).toBe(18000);
    const next = rolling.push(new Int16Array(20000).fill(3))!;
    expect(next.length).toBe(32000);
    expect([next[0], next[11999], next[12000]]).toEqual([1, 2, 3]);
  });
});

describe("transcription and meetings", () => {
  it("reads the three result files and the progress percentage", () => {
    expect(resultFiles({ raw_json_path: "/a.json", raw_srt_path: "/a.srt", raw_txt_path: "/a.txt", model_id: "m" })).toEqual(["/a.json", "/a.srt", "/a.txt"]);
    expect(transcriptionPercent({ progress: 140, phase: "x" })).toEqual({ percent: 100, phase: "x" });
    expect(transcriptionPercent({ phase: "x" })).toBeNull();
  });

  it("names a meeting job \"meeting-\" and a UUID and follows only its own progress", () => {
    const id = meetingJobId();
    expect(id).toMatch(/^meeting-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(readMeetingProgress(id, { jobId: id, phase: "transcribing", progress: 40 })).toEqual({ percent: 40, phase: "transcribing", cancellable: true });
    expect(readMeetingProgress(id, { jobId: id, phase: "publishing", progress: 95 })?.cancellable).toBe(false);
    expect(readMeetingProgress(id, { jobId: "meeting-other", phase: "complete", progress: 100 })).toBeNull();
  });
});

describe("what the speech pages say", () => {
  const list = (current: boolean) =>
    readTranscriptionModels([
      { id: "base", display_name: "Whisper Base", bytes: 147951465, installed: true, current },
      { id: "small", display_name: "Whisper Small", bytes: 487601967, installed: false, current: false },
    ]);

  it("need an installed, chosen model and the engine before anything is pressed", () => {
    expect(speechReadiness(list(true), true)).toBe("ready");
    expect(speechReadiness(list(false), true)).toBe("no-model");
    expect(speechReadiness([], true)).toBe("no-model");
    expect(speechReadiness(list(true), false)).toBe("no-engine");
  });

  it("name a run's phases in the page's language, never with the native word", () => {
    setLang("zh");
    expect(tr(phaseKey("preparing"))).toBe("正在读取声音…");
    expect(tr(phaseKey("transcribing"))).toBe("正在识别语音…");
    expect(tr(phaseKey(""))).toBe("正在转写…");
    setLang("en");
    expect(tr(phaseKey("publishing"))).toBe("Saving the transcript…");
    expect(tr(phaseKey("something-else"))).toBe("Transcribing…");
  });

  it("name the models without the engine's product names", () => {
    for (const lang of ["zh", "en"] as const) {
      setLang(lang);
      for (const id of ["base", "small", "medium"]) {
        const key = modelNameKey(id);
        expect(key).not.toBeNull();
        expect(tr(key!)).not.toMatch(/whisper|ggml/i);
      }
    }
    expect(modelNameKey("large")).toBeNull();
  });

  it("turn the model-not-installed code into a sentence in both languages", () => {
    setLang("zh");
    expect(failureText("transcription:model-not-installed")).toBe("尚未安装语音识别模型，请先在模型管理中下载并选用一个模型。");
    expect(failureText("transcription:ffmpeg-unavailable")).not.toMatch(/ffmpeg/i);
    setLang("en");
    expect(failureText("transcription:model-not-installed")).toBe("No speech model is installed yet; download one and choose it in the model manager first.");
    expect(failureText("teleprompter:model-path-invalid")).not.toMatch(/teleprompter:|model-path/);
    expect(failureText("transcription:ffmpeg-unavailable")).not.toMatch(/ffmpeg/i);
  });
});

describe("the tray's quit with the meeting tool open", () => {
  it("refuses while recording or committing, agrees when saved, saves a draft first otherwise", async () => {
    const { answerQuit } = await import("../src/tools/meeting/meeting");
    let saved = 0;
    const save = async () => void saved++;
    expect(await answerQuit({ recording: true, committing: false, unsaved: true }, save)).toBe(false);
    expect(await answerQuit({ recording: false, committing: true, unsaved: false }, save)).toBe(false);
    expect(await answerQuit({ recording: false, committing: false, unsaved: false }, save)).toBe(true);
    expect(saved).toBe(0);
    expect(await answerQuit({ recording: false, committing: false, unsaved: true }, save)).toBe(true);
    expect(saved).toBe(1);
    expect(await answerQuit({ recording: false, committing: false, unsaved: true }, () => Promise.reject(new Error("disk")))).toBe(false);
  });
});

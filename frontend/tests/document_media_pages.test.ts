// Page logic of the PDF, Office and media tools: output folders, archive
// document names, the Word batch's per-file states, the span and progress
// rules of the media pages, and the waveform of a WAV file.
import { describe, expect, it } from "vitest";
import { AREA_CODES, errorMessageKey } from "../src/client/errors";
import { lookup } from "../src/shared/i18n/i18n";
import { composeToolOutput, type OutputTool } from "../src/tools/shared/output_folders";
import { pageMadeVerdict, rasterAttempts, targetArgs, targetProblem } from "../src/tools/pdf_compress/compress";
import { encryptionPasswordProblem, permissionsOf, allowEverything } from "../src/tools/pdf_protect/permissions";
import { applyWordAnswer, applyWordProgress, archiveIdentity, readHistoryAnswer, wordArgs, type WordFileState } from "../src/tools/word_to_pdf/word_request";
import { excelPhase } from "../src/tools/excel_to_pdf/excel";
import { batchPercent, failUnended, WordRuns } from "../src/tools/word_to_pdf/word_runs";
import { failureText } from "../src/tools/shared/failure";
import { CommandError } from "../src/client";
import { setLang } from "../src/shared/i18n/i18n";
import { gifProblem, phaseProgress } from "../src/tools/video_frames/frames";
import { audioPercent, extractPercent } from "../src/tools/audio_convert/audio";
import { formatTime, previewRequestId } from "../src/tools/media_shared/media";
import { dragSpan, pressSpan, peaksOfWav } from "../src/tools/audio_trim/waveform";

describe("output folders on POSIX roots", () => {
  it.each([
    ["/home/ann/PlovArix", "pdf-compress", "/home/ann/PlovArix/PDF_Compress"],
    ["/home/ann/PlovArix/", "pdf-word", "/home/ann/PlovArix/PDF_Word"],
    ["/", "videos", "/Videos"],
    ["/data/out", "video-frames", "/data/out/Videos/Frames"],
    ["/data/out", "audio", "/data/out/Audio"],
    ["/data/out", "word-pdf", "/data/out/Word_PDF"],
  ] as [string, OutputTool, string][])("%s + %s", (root, tool, expected) => expect(composeToolOutput(root, tool)).toBe(expected));
});

describe("PDF compression options", () => {
  it("sends a listed target as megabytes and a custom one as bytes", () => {
    expect(targetArgs({ kind: "mb", mb: 10 })).toEqual({ targetSizeMb: 10, targetBytes: null });
    expect(targetArgs({ kind: "custom", kib: 500 })).toEqual({ targetSizeMb: null, targetBytes: 512000 });
    expect(targetArgs({ kind: "none" })).toEqual({ targetSizeMb: null, targetBytes: null });
  });
  it.each([
    [49, true],
    [50, false],
    [51200, false],
    [51201, true],
  ])("a custom target of %d KiB is refused: %s", (kib, refused) => expect(targetProblem({ kind: "custom", kib })).toBe(refused));
  it("tries further steps only towards a target, from the level down", () => {
    expect(rasterAttempts("high", false)).toHaveLength(1);
    expect(rasterAttempts("low", true).map((a) => a.dpi)).toEqual([150, 120, 96, 72, 60]);
    expect(rasterAttempts("high", true)[0].dpi).toBe(96);
  });
  it.each([
    [100, 100, null, "no-reduction"],
    [99, 100, null, "ok"],
    [80, 100, 70, "target-not-reached"],
    [70, 100, 70, "ok"],
  ] as const)("a page-made copy of %d bytes from %d with target %s: %s", (size, input, target, verdict) =>
    expect(pageMadeVerdict(size, input, target)).toBe(verdict));
});

describe("PDF encryption in the page", () => {
  it.each([
    ["", "", "pdfProtect.passwordRequired"],
    ["short", "short", "pdfProtect.passwordShort"],
    ["long enough", "long enougH", "pdfProtect.passwordMismatch"],
    ["x".repeat(128), "x".repeat(128), "pdfProtect.passwordLong"],
    ["line\nbreak!", "line\nbreak!", "errors.pdf-encrypt.password-unsupported"],
    ["密码密码密码密码", "密码密码密码密码", null],
  ])("%j", (password, repeat, problem) => expect(encryptionPasswordProblem(password, repeat)).toBe(problem));
  it("maps the printing choice to what the command takes", () => {
    const choice = allowEverything();
    expect(permissionsOf({ ...choice, printing: "low" }).printing).toBe("lowResolution");
    expect(permissionsOf({ ...choice, printing: "none" }).printing).toBe(false);
    expect(permissionsOf(choice)).toEqual({ printing: true, modifying: true, copying: true, annotating: true, fillingForms: true, contentAccessibility: true, documentAssembly: true });
  });
});

describe("Word batches", () => {
  it("names an archive's document by the archive's path and the entry's name", () => {
    expect(archiveIdentity("C:\\Docs\\a.zip", "folder/b.docx")).toBe('zip:["C:\\\\Docs\\\\a.zip","folder/b.docx"]');
    expect(archiveIdentity("/home/ann/报告.zip", 'say "hi"\t.docx')).toBe('zip:["/home/ann/报告.zip","say \\"hi\\"\\t.docx"]');
  });

  it("sends archive inputs, watermark and password only when set", () => {
    const id = archiveIdentity("/a.zip", "x.docx");
    const archives = new Map([[id, { archivePath: "/a.zip", entryName: "x.docx", archiveHash: "ab".repeat(32) }]]);
    const plain = wordArgs(["/b.docx"], archives, "/out", "job-1", { refreshFields: false, watermark: null, encryption: null });
    expect(plain).toEqual({ inputPaths: ["/b.docx"], refreshFields: false, outputDir: "/out", jobId: "job-1" });
    const full = wordArgs([id, "/b.docx"], archives, "/out", "job-2", {
      refreshFields: true,
      watermark: { pdfBase64: "JVBE", pages: "  " },
      encryption: { password: "secret-12", permissions: { printing: true } },
    });
    expect(full.archiveInputs).toEqual([archives.get(id)]);
    expect(full.watermark).toEqual({ pdfBase64: "JVBE", pages: "" });
    expect(full.encryption?.password).toBe("secret-12");
  });

  it("takes each document's outcome from its own done event and the answer", () => {
    let states: WordFileState[] = [{ inputPath: "/a.docx", status: "waiting" }, { inputPath: "/b.docx", status: "waiting" }];
    states = applyWordProgress(states, { jobId: "j", index: 1, total: 2, phase: "converting", file: {} });
    expect(states[1].status).toBe("pending");
    states = applyWordProgress(states, { jobId: "j", index: 1, total: 2, phase: "done", file: { status: "success", outputPath: "/out/b.pdf", pageCount: 2 } });
    expect(states[1]).toMatchObject({ status: "success", outputPath: "/out/b.pdf", pageCount: 2 });
    expect(applyWordProgress(states, { index: 5, phase: "done", file: { status: "failed" } })).toBe(states);
    states = applyWordAnswer(states, { jobId: "j", cancelled: true, files: [{ status: "pending" }, { status: "success", outputPath: "/out/b.pdf" }] });
    expect(states.map((s) => s.status)).toEqual(["cancelled", "success"]);
  });

  it("refuses a history answer of another length", () => {
    expect(readHistoryAnswer([{ sourceState: "available", outputState: "missing" }], 1)).toEqual([{ source: "available", output: "missing" }]);
    expect(() => readHistoryAnswer([], 1)).toThrow("word-render:history-failed");
    expect(() => readHistoryAnswer({}, 0)).toThrow("word-render:history-failed");
  });
});

describe("Word batches on the page", () => {
  const ok = (files: unknown[]) => ({ jobId: "j", cancelled: false, files });

  it("keeps every document's end, also when the batch fails as a whole", async () => {
    const runs = new WordRuns();
    const ended = await runs.start(["/a.docx", "/b.docx"], ["a.docx", "b.docx"], async () => ({ jobId: "j" }), async () => {
      throw new CommandError("invalid args `watermark` for command `convert_word_to_pdf`: invalid type: null, expected a string");
    });
    expect(ended).toBe(false);
    const view = runs.view.get();
    expect(view.states.map((s) => s.status)).toEqual(["failed", "failed"]);
    expect(view.stage).toBe("finished");
    expect(view.active).toBe(0);
    setLang("zh");
    expect(failureText(view.error)).toBe("这些设置无法使用，请检查后重试。");
    expect(failureText(view.states[0].error)).not.toContain("invalid args");
    setLang("en");
    expect(failureText(view.error)).toBe("These settings cannot be used; check them and try again.");
  });

  it("tells the start of the office program from the documents that follow", async () => {
    const runs = new WordRuns();
    let clock = 1000;
    const stages: string[] = [];
    runs.view.subscribe((v) => stages.push(v.stage));
    const answered = await runs.start(["/a.docx", "/b.docx"], ["a", "b"], async () => ({ jobId: "j" }), async (_args, progress) => {
      clock = 2000;
      progress({ jobId: "j", index: 0, total: 2, phase: "converting", file: { status: "pending" } });
      progress({ jobId: "j", index: 1, total: 2, phase: "converting", file: { status: "pending" } });
      expect(runs.view.get()).toMatchObject({ stage: "starting", since: 2000, percent: 0 });
      clock = 9000;
      progress({ jobId: "j", index: 0, total: 2, phase: "done", file: { status: "success", outputPath: "/o/a.pdf" } });
      expect(runs.view.get()).toMatchObject({ stage: "converting", since: 2000, ended: 1, percent: 50 });
      progress({ jobId: "j", index: 1, total: 2, phase: "done", file: { status: "failed", error: "word-render:timeout" } });
      return ok([{ status: "success", outputPath: "/o/a.pdf" }, { status: "failed", error: "word-render:timeout" }]);
    }, () => clock);
    expect(answered).toBe(true);
    expect(stages).toEqual(["idle", "waiting", "starting", "starting", "converting", "converting", "finished", "finished"]);
    expect(runs.view.get().states.map((s) => [s.name, s.status])).toEqual([["a", "success"], ["b", "failed"]]);
  });

  it("lets a newer batch take the page while an older one still runs", async () => {
    const runs = new WordRuns();
    let finishFirst: (v: unknown) => void = () => {};
    const first = runs.start(["/a.docx"], ["a"], async () => ({}), () => new Promise((resolve) => (finishFirst = resolve)));
    await Promise.resolve();
    const second = runs.start(["/b.docx"], ["b"], async () => ({}), async () => ({ jobId: "k", cancelled: true, files: [] }));
    expect(await second).toBe(true);
    expect(runs.view.get()).toMatchObject({ active: 1, stage: "finished" });
    expect(runs.view.get().states[0].status).toBe("cancelled");
    finishFirst(ok([{ status: "success", outputPath: "/o/a.pdf" }]));
    expect(await first).toBe(false);
    expect(runs.view.get().active).toBe(0);
    expect(runs.view.get().states[0].inputPath).toBe("/b.docx");
  });

  it("counts ended documents only", () => {
    expect(batchPercent([{ inputPath: "a", status: "pending" }, { inputPath: "b", status: "success" }])).toBe(50);
    expect(failUnended([{ inputPath: "a", status: "success" }, { inputPath: "b", status: "waiting" }], "word-render:busy").map((s) => s.status))
      .toEqual(["success", "failed"]);
  });
});

describe("failure sentences", () => {
  it.each([
    ["transcription:model-not-installed", "尚未安装语音识别模型，请先在模型管理中下载并选用一个模型。"],
    ["word-render:timeout", "转换用时过长，已停止。"],
    ["Another file conversion is already in progress", "另一个转换正在进行，请在它结束后重试。"],
    ["Cannot delete model: Permission denied (os error 13)", "无法删除这个模型。"],
    ["meeting:something-unknown", "会议转写没有成功。"],
    ["whatever-code:x", "出了点问题，请重试。"],
  ])("%s in Chinese", (text, expected) => {
    setLang("zh");
    expect(failureText(text)).toBe(expected);
  });
  it("never shows the native text", () => {
    setLang("en");
    for (const text of ["teleprompter:model-path-invalid", "LoadLibraryExW failed", "qpdf exited with 2", "invalid args `x`"]) {
      const shown = failureText(text);
      expect(shown).not.toContain(text);
      expect(shown).not.toMatch(/[a-z]+-[a-z]+:|qpdf|LoadLibrary/);
    }
  });
});

describe("progress of the office and media pages", () => {
  it("reads the Excel phases and nothing else", () => {
    expect(excelPhase({ phase: "converting", percent: 40, fileName: "a.xlsx", current: 1, total: 2 })).toEqual({
      phase: "converting", percent: 40, fileName: "a.xlsx", current: 1, total: 2,
    });
    expect(excelPhase({ phase: "other", percent: 40 })).toBeNull();
  });
  it.each([
    [{ progress: 0.5, phase: "encode" }, { percent: 50, publishing: false }],
    [{ progress: 1.2, phase: "publish" }, { percent: 100, publishing: true }],
    [{ phase: "publish" }, null],
  ])("frames and GIFs %j", (payload, expected) => expect(phaseProgress(payload)).toEqual(expected));
  it("counts an audio batch by its files and the current one's progress", () => {
    expect(audioPercent({ status: "converting", current: 2, total: 4, progress: 0.5 })).toBe(37.5);
    expect(audioPercent({ status: "converting", current: 0, total: 4 })).toBeNull();
    expect(extractPercent({ progress: 0 })).toBe(4);
    expect(extractPercent({ progress: 1 })).toBe(98);
  });
  it.each([
    [1000, 3000, 5000, null],
    [3000, 3000, 5000, "videoFrames.badSpan"],
    [0, 30001, 60000, "videoFrames.spanTooLong"],
    [4000, 5002, 5000, "videoFrames.pastEnd"],
    [4000, 5001, 5000, null],
  ])("a GIF from %d to %d ms of %d", (start, end, duration, problem) => expect(gifProblem(start, end, duration)).toBe(problem));
  it("writes times and preview ids as the pages use them", () => {
    expect(formatTime(65250, true)).toBe("1:05.250");
    expect(formatTime(3_723_000)).toBe("1:02:03");
    expect(previewRequestId(1700)).toMatch(/^preview-1700-\d+$/);
    expect(previewRequestId(1700)).not.toBe(previewRequestId(1700));
  });
});

describe("WAV waveform", () => {
  function wav(samples: Int16Array, rate: number): Uint8Array {
    const out = new Uint8Array(44 + samples.length * 2);
    const view = new DataView(out.buffer);
    const text = (at: number, s: string) => [...s].forEach((c, i) => (out[at + i] = c.charCodeAt(0)));
    text(0, "RIFF");
    view.setUint32(4, 36 + samples.length * 2, true);
    text(8, "WAVE");
    text(12, "fmt ");
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, rate, true);
    view.setUint32(28, rate * 2, true);
    view.setUint16(32, 2, true);
    view.setUint16(34, 16, true);
    text(36, "data");
    view.setUint32(40, samples.length * 2, true);
    samples.forEach((s, i) => view.setInt16(44 + i * 2, s, true));
    return out;
  }

  it("finds the loud and the silent half and the length", () => {
    const samples = new Int16Array(8000);
    for (let i = 0; i < 4000; i++) samples[i] = i % 2 ? 16384 : -16384;
    const wave = peaksOfWav(wav(samples, 8000), 10)!;
    expect(wave.durationMs).toBe(1000);
    expect(wave.peaks[0]).toBeCloseTo(0.5, 2);
    expect(wave.peaks[9]).toBe(0);
  });

  it("answers nothing for a file that is no WAV", () => {
    expect(peaksOfWav(new Uint8Array(100), 10)).toBeNull();
  });
});

describe("black-and-white enhancement", () => {
  it("packs the pixels one bit each, rows padded to a byte, white as 1", async () => {
    const { packOneBit } = await import("../src/tools/pdf_pages/one_bit");
    // 10 × 2: the first row black, white, black...; the second all white.
    const rgba = new Uint8Array(10 * 2 * 4);
    for (let i = 0; i < 20; i++) rgba.fill(i < 10 && i % 2 === 0 ? 0 : 255, i * 4, i * 4 + 4);
    expect(Array.from(packOneBit(rgba, 10, 2))).toEqual([0b01010101, 0b01000000, 0xff, 0b11000000]);
  });

  it("stores a page as a one-bit grey picture, far smaller than its pixels", async () => {
    const { addOneBitPage, packOneBit } = await import("../src/tools/pdf_pages/one_bit");
    const { PDFDocument, PDFName, PDFRawStream } = await import("pdf-lib");
    type RawStream = import("pdf-lib").PDFRawStream;
    const { unzlibSync } = await import("fflate");
    // A letter page at 150 dpi with lines of "text".
    const width = 1275, height = 1650;
    const rgba = new Uint8Array(width * height * 4).fill(255);
    for (let line = 0; line < 40; line++) {
      for (let y = 150 + line * 35; y < 150 + line * 35 + 14; y++) {
        for (let x = 150; x < 1125; x++) if ((x * 7 + line * 13) % 23 < 12) rgba.fill(0, (y * width + x) * 4, (y * width + x) * 4 + 3);
      }
    }
    const bits = packOneBit(rgba, width, height);
    const out = await PDFDocument.create();
    await addOneBitPage(out, { bits, pixelWidth: width, pixelHeight: height, width: 612, height: 792 });
    const saved = await out.save({ useObjectStreams: true });
    expect(saved.length).toBeLessThan(width * height * 3 / 40);

    const back = await PDFDocument.load(saved);
    const images = back.context.enumerateIndirectObjects().map(([, o]) => o).filter((o): o is RawStream =>
      o instanceof PDFRawStream && o.dict.get(PDFName.of("Subtype")) === PDFName.of("Image"));
    expect(images).toHaveLength(1);
    const dict = images[0].dict;
    expect((dict.get(PDFName.of("BitsPerComponent")) as import("pdf-lib").PDFNumber).asNumber()).toBe(1);
    expect(dict.get(PDFName.of("ColorSpace"))).toBe(PDFName.of("DeviceGray"));
    expect(Array.from(unzlibSync(images[0].contents).subarray(0, 400))).toEqual(Array.from(bits.subarray(0, 400)));
    expect(back.getPage(0).getSize()).toEqual({ width: 612, height: 792 });
  });
});

describe("presentation warnings", () => {
  it("are sentences in the page's language, and a developer's note is not shown", async () => {
    const { pptWarningText } = await import("../src/tools/ppt_to_pdf/ppt");
    setLang("zh");
    expect(pptWarningText("Rendered PDF page count (10) differs from PPT slide count (11).")).toBe("生成的 PDF 有 10 页，而演示文稿有 11 张幻灯片。");
    expect(pptWarningText("Using local development LibreOffice runtime cache.")).toBeNull();
    setLang("en");
    expect(pptWarningText("PDF page count could not be verified exactly; using PPT slide count.")).toBe("The PDF's page count could not be checked; the slide count is used.");
  });
});

describe("dragging on the waveform", () => {
  const whole = { start: 0, end: 10_000 };
  const drag = (from: number, to: number, span = whole) => {
    const press = pressSpan(from, span, 80);
    let now = dragSpan(press, from, span, 10_000);
    for (let at = from; from < to ? at <= to : at >= to; at += from < to ? 250 : -250) now = dragSpan(press, at, now, 10_000);
    return dragSpan(press, to, now, 10_000);
  };

  it("keeps the range dragged away from the edges, either way", () => {
    expect(drag(2000, 6000)).toEqual({ start: 2000, end: 6000 });
    expect(drag(7000, 3000)).toEqual({ start: 3000, end: 7000 });
  });

  it("moves only the edge a press takes, and never past the other one", () => {
    expect(drag(40, 1500)).toEqual({ start: 1500, end: 10_000 });
    expect(drag(9950, 8000)).toEqual({ start: 0, end: 8000 });
    expect(drag(9950, -50, { start: 3000, end: 10_000 })).toEqual({ start: 3000, end: 3010 });
  });

  it("leaves the span as it was for a press without a drag", () => {
    const span = { start: 1000, end: 4000 };
    expect(dragSpan(pressSpan(6000, span, 80), 6004, span, 10_000)).toEqual(span);
  });

  it("keeps a drag within the sound", () => {
    expect(drag(5000, 12_000)).toEqual({ start: 5000, end: 10_000 });
  });
});

describe("error messages of the document and media areas", () => {
  const AREAS = [
    "pdf-compress:", "pdf-encrypt:", "pdf-decrypt:", "pdf-enhance:", "pdf-to-word:", "word-render:", "excel-render:", "ppt-render:",
    "video-convert:", "video-frame:", "video-gif:", "video-preview:", "audio-convert:", "audio-clip:", "audio-extract:",
  ];
  it.each(AREAS)("%s has a message for each of its codes and a general one, in both languages", (area) => {
    const codes = AREA_CODES[area];
    expect(codes.length).toBeGreaterThan(0);
    for (const code of [...codes, "some-unknown-code"]) {
      const key = errorMessageKey(area + code);
      expect(key).toBe(codes.includes(code) ? `errors.${area.slice(0, -1)}.${code}` : `errors.${area.slice(0, -1)}.general`);
      for (const lang of ["en", "zh"] as const) expect(lookup(lang, key), `${lang} ${key}`).toBeTruthy();
    }
  });

  it("reads a code followed by detail, and the Word codes the contract names", () => {
    expect(errorMessageKey("ppt-render:render-failed:LibreOffice conversion failed.")).toBe("errors.ppt-render.render-failed");
    for (const code of ["password-or-invalid-document", "encryption-password-too-short", "watermark-font", "history-busy", "field-update-unstable"]) {
      expect(AREA_CODES["word-render:"]).toContain(code);
    }
  });
});

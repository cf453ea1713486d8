// The conversion queue of the main window: the batch conversions called from
// `main` run one at a time, each as a task of the task list, with its progress
// shown from the tool's progress event.
import { textKey, translate } from "./i18n/i18n";
import type { FileOutcome, TaskList, TitleText } from "./tasks";
import type { Call, Listen } from "../client";

export const QUEUED_COMMANDS = [
  "convert_word_to_pdf",
  "convert_image_batch",
  "compress_image_batch",
  "convert_audio_batch",
  "convert_video_batch",
] as const;
export type QueuedCommand = (typeof QUEUED_COMMANDS)[number];

export interface QueueDeps {
  invoke: Call;
  listen: Listen;
  newId(): string;
}

export type Outcome =
  | { state: "done"; outputs: string[] }
  | { state: "failed"; message: string; outputs: string[] }
  | { state: "cancelled" };

export interface SubmitOptions {
  // Every progress event of the call while it runs.
  onProgress?(payload: unknown): void;
}

interface Entry {
  taskId: string;
  options: SubmitOptions;
  tool: string;
  command: QueuedCommand;
  args: Record<string, unknown>;
  resolve(answer: unknown): void;
  reject(error: unknown): void;
  running: boolean;
  cancelRequested: boolean;
}

const OUTPUT_KEYS = new Set(["output_path", "output_dir", "outputPath", "outputDir", "output_paths", "path"]);

// Every string found under an output key anywhere in the answer.
export function collectOutputs(answer: unknown): string[] {
  const out: string[] = [];
  const strings = (v: unknown) => {
    if (typeof v === "string") out.push(v);
    else if (Array.isArray(v)) v.forEach(strings);
  };
  const walk = (v: unknown) => {
    if (Array.isArray(v)) return v.forEach(walk);
    if (!v || typeof v !== "object") return;
    for (const [key, value] of Object.entries(v)) {
      if (OUTPUT_KEYS.has(key)) strings(value);
      if (value && typeof value === "object") walk(value);
    }
  };
  walk(answer);
  return [...new Set(out)];
}

export function judgeAnswer(answer: unknown): Outcome {
  const a = (answer ?? {}) as Record<string, unknown>;
  if (a.cancelled === true) return { state: "cancelled" };
  const outputs = collectOutputs(answer);
  const files = Array.isArray(a.files) ? (a.files as Record<string, unknown>[]) : [];
  const failedFiles = files.filter((f) => f && f.status === "failed");
  if ((typeof a.fail_count === "number" && a.fail_count > 0) || failedFiles.length > 0) {
    let message = "";
    if (Array.isArray(a.errors)) message = a.errors.map(String).join("\n");
    else if (typeof a.errors === "string") message = a.errors;
    if (!message) {
      message = files
        .map((f) => (f && typeof f.error === "string" ? f.error : ""))
        .filter(Boolean)
        .join("\n");
    }
    return { state: "failed", message, outputs };
  }
  return { state: "done", outputs };
}

// The shown percentage of a progress event: percent, else progress, else
// current / total × 100, capped at 99 until the answer arrives.
export function progressPercent(payload: unknown): number | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  let value: number | null = null;
  if (typeof p.percent === "number" && Number.isFinite(p.percent)) value = p.percent;
  else if (typeof p.progress === "number" && Number.isFinite(p.progress)) value = p.progress;
  else if (typeof p.current === "number" && typeof p.total === "number" && p.total > 0) value = (p.current / p.total) * 100;
  if (value === null) return null;
  return Math.max(0, Math.min(99, value));
}

// A file of the batch that finished: its name and whether it failed.
export function fileOutcome(payload: unknown): FileOutcome | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (typeof p.file_name !== "string" || (p.status !== "done" && p.status !== "error")) return null;
  return { name: p.file_name, state: p.status === "done" ? "done" : "failed" };
}

// A Word batch's events carry no share of their own (no percent, progress
// or current): its documents that ended, of its total.
function wordEnded(payload: unknown): boolean {
  return (payload as Record<string, unknown> | null)?.phase === "done";
}

export function wordPercent(payload: unknown, ended: number): number | null {
  const total = (payload as Record<string, unknown> | null)?.total;
  if (typeof total !== "number" || total < 1) return null;
  return Math.max(0, Math.min(99, (ended / total) * 100));
}

// A Word document that ended: its name and whether it failed.
export function wordFileOutcome(payload: unknown): FileOutcome | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  const file = (p.file ?? {}) as Record<string, unknown>;
  if (p.phase !== "done" || typeof file.sourceName !== "string") return null;
  if (file.status === "success") return { name: file.sourceName, state: "done" };
  return file.status === "failed" ? { name: file.sourceName, state: "failed" } : null;
}

function progressText(payload: unknown): string {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (typeof p.message === "string") return p.message;
  if (typeof p.current_file === "string") return p.current_file;
  return "";
}

export class ConversionQueue {
  private entries: Entry[] = [];
  private pumping = false;

  constructor(
    private readonly deps: QueueDeps,
    private readonly tasks: TaskList,
  ) {}

  isQueued(command: string): command is QueuedCommand {
    return (QUEUED_COMMANDS as readonly string[]).includes(command);
  }

  // Queues one call; resolves with the command's answer, or with
  // { cancelled: true } when it was cancelled before it started.
  submit(
    tool: string,
    command: QueuedCommand,
    args: Record<string, unknown>,
    title: string | TitleText,
    options: SubmitOptions = {},
  ): Promise<unknown> {
    const taskId = this.deps.newId();
    if (typeof title === "string") this.tasks.add({ id: taskId, tool, title });
    else {
      const key = textKey(title.key);
      this.tasks.add({ id: taskId, tool, title: key ? translate("en", key, title.params) : title.key, titleText: title });
    }
    return new Promise((resolve, reject) => {
      this.entries.push({ taskId, options, tool, command, args: { ...args }, resolve, reject, running: false, cancelRequested: false });
      void this.pump();
    });
  }

  // Cancels a task of the queue: a waiting one never reaches the native side.
  async cancel(taskId: string): Promise<boolean> {
    const entry = this.entries.find((e) => e.taskId === taskId);
    if (!entry) return false;
    if (!entry.running) {
      this.entries = this.entries.filter((e) => e !== entry);
      this.tasks.update(taskId, { state: "cancelled" });
      entry.resolve({ cancelled: true });
      return true;
    }
    entry.cancelRequested = true;
    if (entry.command === "convert_word_to_pdf") {
      await this.deps.invoke("cancel_word_to_pdf", { jobId: entry.args.jobId as string });
    } else {
      await this.deps.invoke("cancel_convert", {});
    }
    return true;
  }

  // A tool's own cancel_convert: its newest queued or running task is
  // cancelled; without one it goes out only when no queued call runs.
  async cancelConvert(tool: string): Promise<unknown> {
    const mine = this.entries.filter((e) => e.tool === tool);
    if (mine.length > 0) return this.cancel(mine[mine.length - 1].taskId);
    if (this.entries.some((e) => e.running)) return false;
    return this.deps.invoke("cancel_convert", {});
  }

  private async pump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      while (this.entries.length > 0) {
        const entry = this.entries[0];
        await this.runOne(entry);
        this.entries = this.entries.filter((e) => e !== entry);
      }
    } finally {
      this.pumping = false;
    }
  }

  private async runOne(entry: Entry): Promise<void> {
    entry.running = true;
    this.tasks.update(entry.taskId, { state: "running", percent: 0 });
    const word = entry.command === "convert_word_to_pdf";
    const event = word ? "word-to-pdf-progress" : "convert-progress";
    let stop: (() => Promise<void>) | null = null;
    let done = 0;
    try {
      stop = await this.deps.listen(event, (payload) => {
        if (word) {
          const p = (payload ?? {}) as Record<string, unknown>;
          if ((p.jobId ?? p.job_id) !== entry.args.jobId) return;
        }
        if (word && wordEnded(payload)) done++;
        const percent = progressPercent(payload) ?? (word ? wordPercent(payload, done) : null);
        if (percent !== null) this.tasks.update(entry.taskId, { percent, message: progressText(payload) });
        const outcome = word ? wordFileOutcome(payload) : fileOutcome(payload);
        if (outcome) {
          const files = [...(this.tasks.get(entry.taskId)?.files ?? []), outcome];
          this.tasks.update(entry.taskId, { files });
        }
        entry.options.onProgress?.(payload);
      });
    } catch {
      stop = null;
    }
    try {
      // Each tool builds its own command's arguments; the queue passes them on.
      const answer = await this.deps.invoke(entry.command, entry.args as never);
      const outcome = judgeAnswer(answer);
      if (outcome.state === "cancelled") this.tasks.update(entry.taskId, { state: "cancelled" });
      else if (outcome.state === "failed")
        this.tasks.update(entry.taskId, { state: "failed", message: outcome.message, outputs: outcome.outputs });
      else this.tasks.update(entry.taskId, { state: "done", percent: 100, outputs: outcome.outputs, message: "" });
      entry.resolve(answer);
    } catch (error) {
      this.tasks.update(entry.taskId, { state: entry.cancelRequested ? "cancelled" : "failed", message: String(error) });
      entry.reject(error);
    } finally {
      if (word) {
        const encryption = entry.args.encryption as Record<string, unknown> | undefined;
        if (encryption && typeof encryption === "object") entry.args.encryption = { ...encryption, password: "" };
      }
      if (stop) await stop().catch(() => {});
    }
  }
}

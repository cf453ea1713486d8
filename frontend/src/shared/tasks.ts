// The task list of the main window, kept in web storage: at most 100
// finished tasks; a task found running (or waiting) at start was cut short by
// the last exit and becomes "interrupted".
import { readStored, STORAGE_KEYS, writeStored } from "./storage";
import { textKey, type Translate } from "./i18n/i18n";

export type TaskState = "queued" | "running" | "done" | "failed" | "cancelled" | "interrupted";

// One file of a batch that finished, as its progress events told.
export interface FileOutcome {
  name: string;
  state: "done" | "failed";
}

// A title in the page's own words: shown in the current language, so a
// task made before a language switch follows it.
export interface TitleText {
  key: string;
  params?: Record<string, string | number>;
}

export interface Task {
  id: string;
  tool: string;
  // The title as given (a native label, say), or the English fallback of `titleText`.
  title: string;
  titleText?: TitleText;
  state: TaskState;
  percent: number | null;
  message: string;
  outputs: string[];
  files?: FileOutcome[];
  createdAt: number;
  finishedAt: number | null;
}

export const MAX_FINISHED_TASKS = 100;

export function isFinished(state: TaskState): boolean {
  return state !== "queued" && state !== "running";
}

export interface TaskStorage {
  load(): unknown;
  save(tasks: Task[]): void;
}

export const webStorage: TaskStorage = {
  load: () => readStored<unknown>(STORAGE_KEYS.tasks, []),
  save: (tasks) => writeStored(STORAGE_KEYS.tasks, tasks),
};

function restore(value: unknown): Task[] {
  if (!Array.isArray(value)) return [];
  const out: Task[] = [];
  for (const raw of value) {
    if (!raw || typeof raw !== "object" || typeof raw.id !== "string") continue;
    const state: TaskState = ["queued", "running"].includes(raw.state) ? "interrupted" : raw.state;
    if (!["done", "failed", "cancelled", "interrupted"].includes(state)) continue;
    out.push({
      id: raw.id,
      tool: String(raw.tool ?? ""),
      title: String(raw.title ?? ""),
      ...(isTitleText(raw.titleText) ? { titleText: raw.titleText } : {}),
      state,
      percent: typeof raw.percent === "number" ? raw.percent : null,
      message: String(raw.message ?? ""),
      outputs: Array.isArray(raw.outputs) ? raw.outputs.filter((o: unknown) => typeof o === "string") : [],
      ...(Array.isArray(raw.files) ? { files: raw.files.filter(isFileOutcome) } : {}),
      createdAt: Number(raw.createdAt) || 0,
      finishedAt: state === raw.state ? Number(raw.finishedAt) || null : Date.now(),
    });
  }
  return out;
}

function isTitleText(value: unknown): value is TitleText {
  const v = value as TitleText | null;
  if (!v || typeof v.key !== "string") return false;
  if (v.params === undefined) return true;
  return !!v.params && typeof v.params === "object"
    && Object.values(v.params).every((p) => typeof p === "string" || typeof p === "number");
}

// The title shown for a task, in the current language when it has one of ours.
export function taskTitle(task: Pick<Task, "title" | "titleText">, t: Translate): string {
  // Stored titles may name a text that is gone; those keep their own title.
  const key = task.titleText ? textKey(task.titleText.key) : null;
  if (!key) return task.title;
  return t(key, task.titleText?.params);
}

function isFileOutcome(value: unknown): value is FileOutcome {
  const v = value as FileOutcome | null;
  return !!v && typeof v.name === "string" && (v.state === "done" || v.state === "failed");
}

type Listener = (tasks: readonly Task[]) => void;

export class TaskList {
  private tasks: Task[];
  private listeners = new Set<Listener>();

  constructor(private readonly storage: TaskStorage = webStorage) {
    this.tasks = restore(storage.load());
    this.trim();
    this.storage.save(this.tasks);
  }

  all(): readonly Task[] {
    return this.tasks;
  }

  get(id: string): Task | undefined {
    return this.tasks.find((t) => t.id === id);
  }

  // Svelte's store contract.
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.tasks);
    return () => this.listeners.delete(listener);
  }

  add(task: Pick<Task, "id" | "tool" | "title"> & Partial<Task>): Task {
    const made: Task = {
      state: "queued",
      percent: null,
      message: "",
      outputs: [],
      createdAt: Date.now(),
      finishedAt: null,
      ...task,
    };
    this.tasks = [made, ...this.tasks.filter((t) => t.id !== made.id)];
    this.changed();
    return made;
  }

  update(id: string, patch: Partial<Omit<Task, "id">>): void {
    let found = false;
    this.tasks = this.tasks.map((t) => {
      if (t.id !== id) return t;
      found = true;
      const next = { ...t, ...patch };
      if (isFinished(next.state) && !isFinished(t.state)) next.finishedAt = Date.now();
      return next;
    });
    if (found) this.changed();
  }

  remove(id: string): void {
    this.tasks = this.tasks.filter((t) => t.id !== id);
    this.changed();
  }

  clearFinished(): void {
    this.tasks = this.tasks.filter((t) => !isFinished(t.state));
    this.changed();
  }

  private trim(): void {
    let finished = 0;
    this.tasks = this.tasks.filter((t) => !isFinished(t.state) || ++finished <= MAX_FINISHED_TASKS);
  }

  private changed(): void {
    this.trim();
    this.storage.save(this.tasks);
    for (const l of this.listeners) l(this.tasks);
  }
}

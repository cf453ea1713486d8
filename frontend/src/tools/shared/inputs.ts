// The files a tool works on: each with its name, size and, where a native
// command gives one, a thumbnail; a file that cannot be used keeps its error
// and stays listed until the user removes it.
import { errorText, invoke } from "../../client";
import { valueStore, type ValueStore } from "../../shared/store";
import { fileName } from "./file_kinds";

export interface InputItem {
  id: number;
  path: string;
  name: string;
  size: number | null;
  width?: number;
  height?: number;
  thumbnail?: string;
  preview?: string;
  error?: string;
  // Set once the inspection answered (or failed).
  checked: boolean;
}

// A short state shown on a row of the list.
export interface InputBadge {
  text: string;
  tone?: "accent" | "success" | "danger";
}

export type InputDetails = Partial<Pick<InputItem, "size" | "width" | "height" | "thumbnail" | "preview" | "error">>;
export type Inspector = (path: string) => Promise<InputDetails>;

export interface InputListOptions {
  max?: number;
  inspect?: Inspector;
}

let nextId = 1;

export class InputList implements Pick<ValueStore<readonly InputItem[]>, "subscribe"> {
  private readonly store = valueStore<readonly InputItem[]>([]);
  readonly max: number;
  private readonly inspect: Inspector;

  constructor(options: InputListOptions = {}) {
    this.max = options.max ?? 100;
    this.inspect = options.inspect ?? inspectSize;
  }

  subscribe(listener: (items: readonly InputItem[]) => void): () => void {
    return this.store.subscribe(listener);
  }

  items(): readonly InputItem[] {
    return this.store.get();
  }

  // Adds paths not listed yet, up to the limit; answers how many were left
  // out because the list was full.
  add(paths: readonly string[]): number {
    const known = new Set(this.items().map((i) => i.path));
    const fresh = [...new Set(paths)].filter((p) => !known.has(p));
    const room = Math.max(0, this.max - this.items().length);
    const taken = fresh.slice(0, room).map((path) => ({ id: nextId++, path, name: fileName(path), size: null, checked: false }));
    if (taken.length > 0) {
      this.store.set([...this.items(), ...taken]);
      for (const item of taken) void this.check(item);
    }
    return fresh.length - taken.length;
  }

  // Replaces the list by one file (tools that work on a single input).
  replace(path: string): void {
    this.store.set([]);
    this.add([path]);
  }

  remove(id: number): void {
    this.store.set(this.items().filter((i) => i.id !== id));
  }

  clear(): void {
    this.store.set([]);
  }

  move(from: number, to: number): void {
    const list = [...this.items()];
    if (from < 0 || from >= list.length || to < 0 || to >= list.length || from === to) return;
    const [item] = list.splice(from, 1);
    list.splice(to, 0, item);
    this.store.set(list);
  }

  update(id: number, patch: InputDetails): void {
    this.store.set(this.items().map((i) => (i.id === id ? { ...i, ...patch } : i)));
  }

  // Paths of the listed files that can be used, in list order.
  usablePaths(): string[] {
    return this.items().filter((i) => !i.error).map((i) => i.path);
  }

  private async check(item: InputItem): Promise<void> {
    let details: InputDetails;
    try {
      details = await this.inspect(item.path);
    } catch (error) {
      details = { error: errorText(error) };
    }
    if (this.items().some((i) => i.id === item.id)) this.update(item.id, { ...details, checked: true } as InputDetails);
  }
}

export async function inspectSize(path: string): Promise<InputDetails> {
  const size = await invoke<number>("get_file_size", { path });
  return { size: typeof size === "number" ? size : null };
}

interface StitchInputAnswer {
  width?: number;
  height?: number;
  thumbnail_data_url?: string;
  preview_data_url?: string;
}

// Size, picture size and the native thumbnail and preview of one image.
export async function inspectImage(path: string): Promise<InputDetails> {
  const [size, answer] = await Promise.all([
    inspectSize(path).catch(() => ({ size: null })),
    invoke<StitchInputAnswer[]>("inspect_image_stitch_inputs", { inputPaths: [path] }),
  ]);
  const entry = Array.isArray(answer) ? answer[0] : undefined;
  return {
    ...size,
    width: entry?.width,
    height: entry?.height,
    thumbnail: typeof entry?.thumbnail_data_url === "string" ? entry.thumbnail_data_url : undefined,
    preview: typeof entry?.preview_data_url === "string" ? entry.preview_data_url : undefined,
  };
}

export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

// The files a tool works on: each with its name, size and, where a native
// command gives one, a thumbnail; a file that cannot be used keeps its error
// and stays listed until the user removes it.
import { onDestroy } from "svelte";
import { errorText, call } from "../../client";
import { currentLang, lang } from "../../shared/i18n/i18n";
import type { Lang } from "../../shared/language";
import { valueStore, type ValueStore } from "../../shared/store";
export { formatBytes } from "../../shared/format";
import { fileName, sortByKind } from "./file_kinds";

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

export interface NamedPath {
  path: string;
  name: string;
}

// A short state shown on a row of the list.
export interface InputBadge {
  text: string;
  tone?: "accent" | "success" | "danger";
}

export type InputDetails = Partial<Pick<InputItem, "size" | "width" | "height" | "thumbnail" | "preview" | "error">>;
// `current` turns false once the file left the list (removed, or replaced by
// a newer pick): an inspector with effects of its own drops them then.
export type Inspector = (path: string, current: () => boolean) => Promise<InputDetails>;

export interface InputListOptions {
  max?: number;
  inspect?: Inspector;
}

let nextId = 1;

export class InputList implements Pick<ValueStore<readonly InputItem[]>, "subscribe"> {
  private readonly store = valueStore<readonly InputItem[]>([]);
  readonly max: number;
  private readonly inspect: Inspector;
  // A file dialog of this list is open. It lives with the list, not with the
  // page that opened it: an answer that comes after the page was left still
  // lands here, and the page shown again knows the dialog is still open.
  readonly choosing = valueStore(false);
  // Picked and dropped batches, listed one after the other.
  readonly intakes = new Intake();
  private readonly addedListeners = new Set<() => void>();
  // The language of the page when it was last left.
  leftIn: Lang | null = null;

  constructor(options: InputListOptions = {}) {
    this.max = options.max ?? 100;
    this.inspect = options.inspect ?? inspectSize;
  }

  subscribe(listener: (items: readonly InputItem[]) => void): () => void {
    return this.store.subscribe(listener);
  }

  // Follows the files the user adds (picked, dropped, replaced); not the
  // answers of their inspection.
  onAdded(listener: () => void): () => void {
    this.addedListeners.add(listener);
    return () => this.addedListeners.delete(listener);
  }

  items(): readonly InputItem[] {
    return this.store.get();
  }

  // Adds paths not listed yet, up to the limit; answers how many were left
  // out because the list was full. An entry may bring the name to show.
  add(paths: readonly (string | NamedPath)[]): number {
    const known = new Set(this.items().map((i) => i.path));
    const seen = new Set<string>();
    const fresh: NamedPath[] = [];
    for (const entry of paths) {
      const named = typeof entry === "string" ? { path: entry, name: fileName(entry) } : entry;
      if (known.has(named.path) || seen.has(named.path)) continue;
      seen.add(named.path);
      fresh.push(named);
    }
    const room = Math.max(0, this.max - this.items().length);
    const taken = fresh.slice(0, room).map(({ path, name }) => ({ id: nextId++, path, name, size: null, checked: false }));
    if (taken.length > 0) {
      this.store.set([...this.items(), ...taken]);
      for (const item of taken) void this.check(item);
      for (const listener of this.addedListeners) listener();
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
    const current = () => this.items().some((i) => i.id === item.id);
    let details: InputDetails;
    try {
      details = await this.inspect(item.path, current);
    } catch (error) {
      details = { error: errorText(error) };
    }
    if (current()) this.update(item.id, { ...details, checked: true } as InputDetails);
  }
}

export interface IntakeOptions {
  list: InputList;
  extensions: readonly string[];
  multiple: boolean;
  // Turns the taken paths into others before they are listed.
  intake?: (paths: string[]) => Promise<(string | NamedPath)[]>;
}

export interface IntakeOutcome {
  refused: number; // not of the tool's kinds
  left: number; // over the list's limit
  failure?: string; // the intake's error
}

// Takes picked or dropped files into a list one batch after the other: a
// batch that arrives while an earlier one is still being turned into pages
// waits for it, so every batch is listed, in the order it came. The options
// are given with the batch (or read then).
export class Intake {
  private tail: Promise<unknown> = Promise.resolve();

  constructor(private readonly options?: () => IntakeOptions) {}

  take(paths: readonly string[], options?: IntakeOptions): Promise<IntakeOutcome> {
    const given = options ?? this.options?.();
    if (!given) return Promise.reject(new Error("an intake needs its options"));
    const run = this.tail.then(() => this.takeNow(paths, given));
    this.tail = run.catch(() => {});
    return run;
  }

  private async takeNow(paths: readonly string[], given: IntakeOptions): Promise<IntakeOutcome> {
    const { list, extensions, multiple, intake } = given;
    const { accepted: kinds, refused } = sortByKind(paths, extensions);
    const outcome: IntakeOutcome = { refused: refused.length, left: 0 };
    if (kinds.length === 0) return outcome;
    let accepted: (string | NamedPath)[] = kinds;
    if (intake) {
      try {
        accepted = await intake(kinds);
      } catch (error) {
        return { ...outcome, failure: errorText(error) };
      }
    }
    if (accepted.length === 0) return outcome;
    if (!multiple) {
      const first = accepted[0];
      list.replace(typeof first === "string" ? first : first.path);
      return outcome;
    }
    return { ...outcome, left: list.add(accepted) };
  }
}

// One file dialog of a list at a time, so no answer overtakes another:
// "open" when one is open already (nothing is opened then), else what the
// pick added (null when the user chose nothing). The answer lands in the list
// whatever happened to the page meanwhile.
export async function pickInto(options: IntakeOptions, open: () => Promise<string[]>): Promise<IntakeOutcome | "open" | null> {
  const { list } = options;
  if (list.choosing.get()) return "open";
  list.choosing.set(true);
  let paths: string[];
  try {
    paths = await open();
  } finally {
    list.choosing.set(false);
  }
  return paths.length > 0 ? list.intakes.take(paths, options) : null;
}

// Runs `clear` whenever the user adds a file to the list, for the duration
// of the calling component: the last file's error goes with a new choice.
// It goes with a change of language as well: kept with the page, it would
// stay in the language it was said in.
export function clearOnNewInput(list: InputList, clear: () => void): void {
  onDestroy(list.onAdded(clear));
  if (list.leftIn !== null && list.leftIn !== currentLang()) clear();
  onDestroy(() => (list.leftIn = currentLang()));
  let shown = currentLang();
  onDestroy(
    lang.subscribe((now) => {
      if (now !== shown) clear();
      shown = now;
    }),
  );
}

export async function inspectSize(path: string): Promise<InputDetails> {
  const size = await call("get_file_size", { path });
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
    call("inspect_image_stitch_inputs", { inputPaths: [path] }),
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

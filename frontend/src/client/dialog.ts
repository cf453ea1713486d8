// The shell's native dialogs.
import { invoke } from "./invoke";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  directory?: boolean;
}

// One path, or null when the user cancelled.
export async function openOne(options: OpenOptions = {}): Promise<string | null> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", { ...options, multiple: false });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer;
}

export async function openMany(options: OpenOptions = {}): Promise<string[]> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", { ...options, multiple: true });
  if (answer === null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export function saveTo(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}) {
  return invoke<string | null>("plugin:dialog|save", options);
}

// A native question with OK and Cancel; true for OK.
export async function confirmNative(message: string, title?: string): Promise<boolean> {
  const answer = await invoke<string>("plugin:dialog|message", { message, title, kind: "warning", buttons: "OkCancel" });
  return answer === "Ok";
}

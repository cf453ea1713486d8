// In-page notices, in place of the page's alerts.
import { valueStore } from "./store";

export type ToastKind = "info" | "success" | "error";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

let next = 1;
export const toastStore = valueStore<readonly Toast[]>([]);

export function showToast(text: string, kind: ToastKind = "info", ms = 4200): void {
  const toast = { id: next++, kind, text };
  toastStore.set([...toastStore.get().slice(-3), toast]);
  setTimeout(() => dismissToast(toast.id), ms);
}

export function dismissToast(id: number): void {
  toastStore.set(toastStore.get().filter((t) => t.id !== id));
}

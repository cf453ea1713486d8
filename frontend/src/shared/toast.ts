// In-page notices, in place of the page's alerts.
export type ToastKind = "info" | "success" | "error";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

type Listener = (toasts: readonly Toast[]) => void;
let toasts: Toast[] = [];
let next = 1;
const listeners = new Set<Listener>();

function changed() {
  for (const l of listeners) l(toasts);
}

export const toastStore = {
  subscribe(listener: Listener) {
    listeners.add(listener);
    listener(toasts);
    return () => listeners.delete(listener);
  },
};

export function showToast(text: string, kind: ToastKind = "info", ms = 4200): void {
  const toast = { id: next++, kind, text };
  toasts = [...toasts.slice(-3), toast];
  changed();
  setTimeout(() => dismissToast(toast.id), ms);
}

export function dismissToast(id: number): void {
  toasts = toasts.filter((t) => t.id !== id);
  changed();
}

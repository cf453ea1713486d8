// A modal dialog keeps the keyboard inside it: Tab from its last control
// wraps to its first (Shift+Tab the other way), focus that lands outside
// comes back, and closing gives focus back to where it was.
const TABBABLE = "button, [href], input, select, textarea, [tabindex]";

function tabbables(node: HTMLElement): HTMLElement[] {
  return [...node.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

export function trapFocus(node: HTMLElement): { destroy(): void } {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const key = (event: KeyboardEvent) => {
    if (event.key !== "Tab") return;
    const list = tabbables(node);
    const active = document.activeElement;
    if (list.length === 0) {
      event.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const inside = active instanceof Node && node.contains(active);
    if (event.shiftKey && (!inside || active === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || active === last)) {
      event.preventDefault();
      first.focus();
    }
  };
  const focusIn = (event: FocusEvent) => {
    if (event.target instanceof Node && !node.contains(event.target)) tabbables(node)[0]?.focus();
  };
  document.addEventListener("keydown", key, true);
  document.addEventListener("focusin", focusIn);
  return {
    destroy() {
      document.removeEventListener("keydown", key, true);
      document.removeEventListener("focusin", focusIn);
      if (before?.isConnected) before.focus({ preventScroll: true });
    },
  };
}

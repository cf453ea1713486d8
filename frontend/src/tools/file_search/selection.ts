// Moving the selected row with the navigation keys; -1 means no row.
export const PAGE_STEP = 8;

export function moveSelection(key: string, selected: number, count: number): number {
  if (count <= 0) return -1;
  const at = selected < 0 ? -1 : Math.min(selected, count - 1);
  switch (key) {
    case "ArrowDown": return Math.min(count - 1, at + 1);
    case "ArrowUp": return at <= 0 ? 0 : at - 1;
    case "PageDown": return Math.min(count - 1, Math.max(0, at) + PAGE_STEP);
    case "PageUp": return Math.max(0, at - PAGE_STEP);
    case "Home": return 0;
    case "End": return count - 1;
    default: return at;
  }
}

// A selection near the end of the shown rows asks for the next page.
export function wantsMore(selected: number, count: number): boolean {
  return count > 0 && selected >= count - 3;
}

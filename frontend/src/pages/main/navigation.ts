// Where the main window is: home, a tool, the task list, the settings or the
// supporters page.
export type Place =
  | { page: "home" }
  | { page: "tool"; tool: string }
  | { page: "tasks" }
  | { page: "settings"; section?: string }
  | { page: "supporters" };

type Listener = (place: Place) => void;
let current: Place = { page: "home" };
const listeners = new Set<Listener>();

export const place = {
  subscribe(l: Listener) {
    listeners.add(l);
    l(current);
    return () => listeners.delete(l);
  },
};

export function navigate(next: Place): void {
  current = next;
  for (const l of listeners) l(current);
}

export function currentPlace(): Place {
  return current;
}

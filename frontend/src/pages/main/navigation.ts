// Where the main window is: home, a tool, the task list, the settings or the
// supporters page.
export type Place =
  | { page: "home" }
  | { page: "tool"; tool: string }
  | { page: "tasks" }
  | { page: "settings"; section?: string }
  | { page: "supporters" };

import { valueStore } from "../../shared/store";

export const place = valueStore<Place>({ page: "home" });

export function navigate(next: Place): void {
  place.set(next);
}

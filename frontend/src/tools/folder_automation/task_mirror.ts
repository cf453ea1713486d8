// The folder task engine's tasks in the main window's task list: each
// "plovarix-folder-task" event creates its task or ends it.
import type { FolderTask } from "../../client";
import type { TaskList } from "../../shared/tasks";

export const FOLDER_TASK_TOOL = "folder-automation";
// The title of a task whose event brings no label.
export const FOLDER_TASK_FALLBACK = "Folder automation";

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function mirrorFolderTask(tasks: TaskList, event: FolderTask | null | undefined): void {
  const id = text(event?.id);
  if (!event || !id) return;
  const label = text(event.label);
  const title = label
    ? { title: label }
    : { title: FOLDER_TASK_FALLBACK, titleText: { key: "folderRules.taskFallback" } };
  const ensure = () => tasks.get(id) ?? tasks.add({ id, tool: FOLDER_TASK_TOOL, ...title, state: "running" });
  switch (event.state) {
    case "succeeded": {
      ensure();
      const output = text(event.output);
      tasks.update(id, { state: "done", percent: 100, message: "", outputs: output ? [output] : [] });
      return;
    }
    case "failed":
      ensure();
      tasks.update(id, { state: "failed", message: text(event.message) });
      return;
    case "deferred":
      ensure();
      tasks.update(id, { state: "cancelled", message: text(event.message) });
      return;
    default:
      // "running" and any state to come: the task is there, nothing more.
      ensure();
  }
}

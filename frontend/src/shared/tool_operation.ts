// A long file job of the image tools (hashing, the password container) named
// by an operation id of the page's own: its progress comes through
// "tool-operation-progress" for that id, and it is cancelled by id.
import { invoke, newId } from "../client";
import { withProgress } from "../tools/shared/progress";

export class ToolOperation {
  readonly operationId = newId();
  private running = false;

  // Calls `command` with the arguments and this operation's id, following
  // its progress from before the call until the answer.
  async run<T>(command: string, args: Record<string, unknown>, onPercent: (percent: number) => void): Promise<T> {
    this.running = true;
    try {
      return await withProgress("tool-operation-progress", this.operationId, (u) => onPercent(u.percent), () =>
        invoke<T>(command, { ...args, operationId: this.operationId }),
      );
    } finally {
      this.running = false;
    }
  }

  async cancel(): Promise<void> {
    if (this.running) await invoke("cancel_tool_operation", { operationId: this.operationId }).catch(() => {});
  }
}

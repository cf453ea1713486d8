// A long file job of the image tools (hashing, the password container) named
// by an operation id of the page's own: its progress comes through
// "tool-operation-progress" for that id, and it is cancelled by id.
import { call, newId, type CallArgs, type CommandArgs, type CommandName, type CommandResults } from "../client";

// The commands that take an operation id and report "tool-operation-progress".
type OperationCommand = { [N in CommandName]: CommandArgs[N] extends { operationId?: unknown } ? N : never }[CommandName];
import { withProgress } from "../tools/shared/progress";

export class ToolOperation {
  readonly operationId = newId();
  private running = false;

  // Calls `command` with the arguments and this operation's id, following
  // its progress from before the call until the answer.
  async run<N extends OperationCommand>(
    command: N,
    args: Omit<CommandArgs[N], "operationId">,
    onPercent: (percent: number) => void,
  ): Promise<CommandResults[N]> {
    this.running = true;
    try {
      return await withProgress("tool-operation-progress", this.operationId, (u) => onPercent(u.percent), () =>
        call<N>(command, ...([{ ...args, operationId: this.operationId }] as unknown as CallArgs<N>)),
      );
    } finally {
      this.running = false;
    }
  }

  async cancel(): Promise<void> {
    if (this.running) await call("cancel_tool_operation", { operationId: this.operationId }).catch(() => {});
  }
}

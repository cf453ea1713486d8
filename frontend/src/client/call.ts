// The typed door to the application's commands and events: names, argument
// keys, answers and payloads come from the contract table (generated/), so a
// wrong or missing key, or an unknown name, fails the type check.
import { invoke, invokeRaw } from "./invoke";
import { emitTo, listen as listenAny, listenAll as listenAllAny, type Unlisten } from "./events";
import type { ActionCommand, ActionResults, CommandArgs, CommandName, CommandResults, RawBodyCommand } from "./generated/commands";
import type { EventName, EventPayloads, PageEventName } from "./generated/events";
import { readActionAnswer, readAnswer } from "./generated/readers";
import { CommandError } from "./errors";
import { AnswerShapeError } from "./shape";

export type { CommandArgs, CommandName, CommandResults, RawBodyCommand } from "./generated/commands";
export type { EventName, EventPayloads, PageEventName } from "./generated/events";

// The argument object may be left out when every key is optional.
export type CallArgs<N extends CommandName> = {} extends CommandArgs[N]
  ? [args?: CommandArgs[N], desktopOnly?: string]
  : [args: CommandArgs[N], desktopOnly?: string];

// In browser mode every call fails with `desktopOnly` (the area's own code
// where it has one).
export function call<N extends CommandName>(name: N, ...rest: CallArgs<N>): Promise<CommandResults[N]> {
  const [args, desktopOnly] = rest;
  return invoke<CommandResults[N]>(name, args as Record<string, unknown> | undefined, desktopOnly);
}

// The shape of `call`, for code that is handed it (and tests that stand in for it).
export type Call = typeof call;

// `call`, with the answer held against the table: a wrong shape rejects with
// an AnswerShapeError that says where, instead of reaching the page.
export async function callChecked<N extends CommandName>(name: N, ...rest: CallArgs<N>): Promise<CommandResults[N]> {
  return readAnswer(name, await call(name, ...rest));
}

// The answer of one action of a command that answers by action (readActionAnswer checks it).
export type ActionResult<N extends ActionCommand, A> = A extends keyof ActionResults[N] ? ActionResults[N][A] : never;

// An action's answer held against the table, a wrong shape failing as the
// area's own code (the text the native side gives a result it could not write).
export function readActionAnswerAs<N extends ActionCommand, A extends string>(
  name: N, action: A, value: unknown, code: string): ActionResult<N, A> {
  try {
    return readActionAnswer(name, action as keyof ActionResults[N], value) as ActionResult<N, A>;
  } catch (error) {
    if (error instanceof AnswerShapeError) throw new CommandError(code);
    throw error;
  }
}

// A command that takes the bytes themselves as its body.
export function callRaw<N extends RawBodyCommand>(
  name: N,
  body: Uint8Array | ArrayBuffer,
  headers: Record<string, string>,
): Promise<CommandResults[N]> {
  return invokeRaw<CommandResults[N]>(name, body, headers);
}

// The webview shell's own operations ("plugin:" names), granted per window.
export function callShell<T = unknown>(name: `plugin:${string}`, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(name, args);
}

export function listen<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Promise<Unlisten> {
  return listenAny<EventPayloads[E]>(event, handler);
}

export type Listen = typeof listen;

// One event and its handler, for listenAll.
export type ListenEntry = { [E in EventName]: [E, (payload: EventPayloads[E]) => void] }[EventName];

// Several listeners as one: resolves once all are registered.
export function listenAll(entries: ListenEntry[]): Promise<Unlisten> {
  return listenAllAny(entries as [string, (payload: never) => void][]);
}

// An event to another window.
export function emit<E extends PageEventName>(target: string, event: E, payload?: EventPayloads[E]): Promise<void> {
  return emitTo(target, event, payload);
}

// The one client of the native side that every page uses.
export { bridge, isDesktop } from "./bridge";
export type { Bridge } from "./bridge";
export { call, callChecked, callRaw, readActionAnswerAs, callShell, listen, listenAll, emit } from "./call";
export { readActionAnswer, readAnswer } from "./generated/readers";
export * as answers from "./generated/readers";
export { AnswerShapeError } from "./shape";
export type {
  ActionResult,
  Call,
  CallArgs,
  CommandArgs,
  CommandName,
  CommandResults,
  EventName,
  EventPayloads,
  Listen,
  ListenEntry,
  PageEventName,
  RawBodyCommand,
} from "./call";
export type * from "./generated/commands";
export type * from "./generated/events";
export { plainArgs, probeCallObservers } from "./invoke";
export type { Unlisten } from "./events";
export { WINDOW_RESIZED, WINDOW_SCALE_CHANGED, WINDOW_FOCUS, WINDOW_DRAG_DROP } from "./events";
export * from "./bytes";
export * from "./errors";
export * from "./fields";
export { newId } from "./ids";
export { currentWindow, appVersion } from "./window";
export type { MonitorInfo, Rect } from "./window";
export * from "./dialog";

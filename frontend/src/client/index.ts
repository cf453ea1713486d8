// The one client of the native side that every page uses.
export { bridge, isDesktop } from "./bridge";
export type { Bridge } from "./bridge";
export { invoke, invokeRaw, plainArgs, probeCallObservers } from "./invoke";
export type { Args } from "./invoke";
export * from "./bytes";
export * from "./errors";
export * from "./events";
export * from "./fields";
export { newId } from "./ids";
export { currentWindow, appVersion } from "./window";
export type { MonitorInfo, Rect } from "./window";
export * from "./dialog";

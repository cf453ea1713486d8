// Calls into the native side: JSON arguments, or a raw body with headers;
// answers are JSON values or, for binary answers, an ArrayBuffer.
import { bridge } from "./bridge";
import { CommandError, DESKTOP_ONLY, errorText } from "./errors";

export type Args = Record<string, unknown>;

// Test builds only: the probe runner records the commands the page sends.
export const probeCallObservers: ((command: string, args: unknown) => void)[] = [];

// Turns every byte buffer nested in the arguments into an array of 0-255,
// the form byte payloads travel in.
export function plainArgs(value: unknown): unknown {
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (ArrayBuffer.isView(value)) {
    return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
  }
  if (Array.isArray(value)) return value.map(plainArgs);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [key, v] of Object.entries(value)) {
      if (v !== undefined) out[key] = plainArgs(v);
    }
    return out;
  }
  return value;
}

// In browser mode every call fails with `desktopOnly` (the area's own code
// where it has one).
export async function invoke<T = unknown>(command: string, args?: Args, desktopOnly: string = DESKTOP_ONLY.general): Promise<T> {
  const ipc = bridge();
  if (!ipc) throw new CommandError(desktopOnly);
  if (__PROBE__) for (const observe of probeCallObservers) observe(command, args);
  try {
    return (await ipc.invoke(command, args === undefined ? {} : plainArgs(args))) as T;
  } catch (error) {
    throw new CommandError(errorText(error));
  }
}

// A command that takes the bytes themselves as its body.
export async function invokeRaw<T = unknown>(
  command: string,
  body: Uint8Array | ArrayBuffer,
  headers: Record<string, string>,
): Promise<T> {
  const ipc = bridge();
  if (!ipc) throw new CommandError(DESKTOP_ONLY.general);
  if (__PROBE__) for (const observe of probeCallObservers) observe(command, { bytes: body.byteLength, headers });
  try {
    return (await ipc.invoke(command, body, headers)) as T;
  } catch (error) {
    throw new CommandError(errorText(error));
  }
}

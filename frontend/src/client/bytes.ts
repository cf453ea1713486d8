// Byte payloads: arrays of integers 0-255 on the way out; the byte-returning
// file commands answer either such an array or a binary body.
import { call, callRaw } from "./call";

export function toByteArray(bytes: Uint8Array | ArrayBuffer): number[] {
  return Array.from(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes);
}

export function fromByteAnswer(answer: unknown): Uint8Array {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) {
    const out = new Uint8Array(answer.length);
    answer.forEach((v, i) => {
      if (typeof v !== "number" || !Number.isInteger(v) || v < 0 || v > 255) throw new TypeError("not a byte array");
      out[i] = v;
    });
    return out;
  }
  throw new TypeError("not a byte answer");
}

export async function readFileBytes(path: string): Promise<Uint8Array> {
  return fromByteAnswer(await call("read_file_bytes", { path }));
}

export async function readFileBytesLimited(path: string, maxBytes: number): Promise<Uint8Array> {
  return fromByteAnswer(await call("read_file_bytes_limited", { path, maxBytes }));
}

export async function writeFileBytes(path: string, bytes: Uint8Array): Promise<void> {
  await call("write_file_bytes", { path, bytes: toByteArray(bytes) });
}

export const MAX_RAW_OUTPUT_BYTES = 536870912;
export const MAX_RAW_HEADER_JSON_BYTES = 6000;

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// The header of a raw-body write: Base64 of the UTF-8 JSON text naming the
// folder and the file.
export function rawOutputHeader(directory: string, fileName: string): string {
  const json = new TextEncoder().encode(JSON.stringify({ directory, fileName }));
  if (json.length > MAX_RAW_HEADER_JSON_BYTES) throw new Error("Output path is too long");
  return base64(json);
}

// Writes one output of up to 512 MiB as a raw body; answers the path written.
export async function writeUniqueFileBinary(directory: string, fileName: string, bytes: Uint8Array): Promise<string> {
  if (bytes.length === 0 || bytes.length > MAX_RAW_OUTPUT_BYTES) {
    throw new Error("Output file is empty or exceeds the 512MB limit");
  }
  const header = rawOutputHeader(directory, fileName);
  return callRaw("write_unique_file_binary", bytes, { "x-plovarix-output": header });
}

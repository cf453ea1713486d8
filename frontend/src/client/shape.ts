// The checks the generated answer readers are made of. Each takes the value
// and where it sits in the answer ("get_hardware_overview.core.gpus[0].name"),
// and throws an AnswerShapeError when the value is not of its kind.

export class AnswerShapeError extends Error {
  constructor(readonly where: string, readonly expected: string, readonly got: string) {
    super(`${where}: expected ${expected}, got ${got}`);
    this.name = "AnswerShapeError";
  }
}

export type Check = (value: unknown, at: string) => void;

function described(value: unknown): string {
  if (value === undefined) return "nothing";
  if (value === null) return "null";
  if (Array.isArray(value)) return "a list";
  if (value instanceof ArrayBuffer) return "bytes";
  if (typeof value === "number") return Number.isInteger(value) ? `the integer ${value}` : `the number ${value}`;
  if (typeof value === "string") return "a string";
  if (typeof value === "boolean") return "a boolean";
  return "an object";
}

function fail(at: string, expected: string, value: unknown): never {
  throw new AnswerShapeError(at, expected, described(value));
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value) && !(value instanceof ArrayBuffer);

export const anything: Check = () => {};

export const string: Check = (value, at) => {
  if (typeof value !== "string") fail(at, "a string", value);
};

export const boolean: Check = (value, at) => {
  if (typeof value !== "boolean") fail(at, "a boolean", value);
};

export const number: Check = (value, at) => {
  if (typeof value !== "number" || !Number.isFinite(value)) fail(at, "a number", value);
};

export const integer: Check = (value, at) => {
  if (typeof value !== "number" || !Number.isInteger(value)) fail(at, "an integer", value);
};

export const unsigned: Check = (value, at) => {
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0) fail(at, "an integer of 0 or more", value);
};

export const nothing: Check = (value, at) => {
  if (value !== null) fail(at, "null", value);
};

// A JSON array of 0-255, or a binary answer.
export const bytes: Check = (value, at) => {
  if (value instanceof ArrayBuffer) return;
  if (!Array.isArray(value)) fail(at, "bytes", value);
  value.forEach((b, i) => {
    if (typeof b !== "number" || !Number.isInteger(b) || b < 0 || b > 255) fail(`${at}[${i}]`, "a byte", b);
  });
};

export const optional = (check: Check): Check => (value, at) => {
  if (value === undefined) fail(at, "a value or null", value);
  if (value !== null) check(value, at);
};

export const list = (check: Check): Check => (value, at) => {
  if (!Array.isArray(value)) fail(at, "a list", value);
  value.forEach((item, i) => check(item, `${at}[${i}]`));
};

export const map = (check: Check): Check => (value, at) => {
  if (!isObject(value)) fail(at, "an object", value);
  for (const [key, item] of Object.entries(value)) check(item, `${at}[${JSON.stringify(key)}]`);
};

// A record: every listed field present and of its kind (a field marked as
// one of two spellings may be left out).
export function fields(value: unknown, at: string, entries: readonly (readonly [string, Check, true?])[]): void {
  if (!isObject(value)) fail(at, "an object", value);
  for (const [key, check, either] of entries) {
    const item = value[key];
    if (either && item === undefined) continue;
    if (item === undefined) fail(`${at}.${key}`, "a value", item);
    check(item, `${at}.${key}`);
  }
}

// Byte totals of the disk-space answers and progress: decimal strings of 1
// to 20 digits or non-negative JSON integers, never above the largest
// unsigned 64-bit value. Anything else is refused as "disk:result". Past
// 2^53 a figure is no longer exact in a page number; only a total that
// saturated on overflow gets there, so it is shown as a lower bound.
import { CommandError } from "../../client";

export interface ByteTotal {
  value: number;
  lowerBound: boolean;
}

const MAX_U64 = BigInt("18446744073709551615");
const EXACT = BigInt(Number.MAX_SAFE_INTEGER);
export const DISK_RESULT = "disk:result";

export function readByteTotal(raw: unknown): ByteTotal {
  if (typeof raw === "string" && /^[0-9]{1,20}$/.test(raw)) {
    const big = BigInt(raw);
    if (big <= MAX_U64) return { value: Number(big), lowerBound: big > EXACT };
  } else if (typeof raw === "number" && Number.isInteger(raw) && raw >= 0 && raw <= 18446744073709551615) {
    return { value: raw, lowerBound: raw > Number.MAX_SAFE_INTEGER };
  }
  throw new CommandError(DISK_RESULT);
}

// The same where a bad figure only drops the record it came in: null.
export function byteTotalOrNull(raw: unknown): ByteTotal | null {
  try {
    return readByteTotal(raw);
  } catch {
    return null;
  }
}

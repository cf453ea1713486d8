// The hashing request and how its answer is shown.
import type { TextKey } from "../../shared/i18n/i18n";

export const HASH_ALGORITHMS = ["md5", "sha1", "sha256", "sha512", "hmac-sha256"] as const;
export type HashAlgorithm = (typeof HASH_ALGORITHMS)[number];

export interface HashArgs {
  inputPath: string;
  algorithms: HashAlgorithm[];
  hmacKey?: string;
  operationId: string;
}

// The key goes only with the keyed digest; without it the key is left out.
export function hashArgs(inputPath: string, chosen: readonly HashAlgorithm[], key: string, operationId: string): HashArgs {
  const algorithms = HASH_ALGORITHMS.filter((a) => chosen.includes(a));
  const args: HashArgs = { inputPath, algorithms, operationId };
  if (algorithms.includes("hmac-sha256")) args.hmacKey = key;
  return args;
}

// Why the request cannot be sent, as a message key; null when it can.
export function hashProblem(chosen: readonly HashAlgorithm[], key: string): TextKey | null {
  if (chosen.length === 0) return "fileHash.noAlgorithm";
  if (chosen.includes("hmac-sha256") && key.length === 0) return "fileHash.keyRequired";
  if (new TextEncoder().encode(key).length > 1_048_576) return "fileHash.keyTooLong";
  return null;
}

// The digests of an answer in the order of the algorithm list.
export function digestRows(answer: unknown): { algorithm: HashAlgorithm; digest: string }[] {
  const digests = (answer as { digests?: Record<string, unknown> } | null)?.digests;
  if (!digests || typeof digests !== "object") return [];
  return HASH_ALGORITHMS.filter((a) => typeof digests[a] === "string").map((a) => ({ algorithm: a, digest: digests[a] as string }));
}

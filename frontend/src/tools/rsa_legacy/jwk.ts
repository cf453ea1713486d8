// A key pasted as a JSON Web Key fills the four number fields.
export interface RsaKeyFields {
  n: string;
  e: string;
  p: string;
  q: string;
}

export function fieldsFromJwk(text: string): RsaKeyFields | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (v.kty !== undefined && v.kty !== "RSA") return null;
  if (typeof v.n !== "string" || typeof v.e !== "string") return null;
  const s = (x: unknown) => (typeof x === "string" ? x : "");
  return { n: v.n, e: v.e, p: s(v.p), q: s(v.q) };
}

// The key argument: p and q only when given (decryption needs both).
export function keyArgument(fields: RsaKeyFields): Record<string, string | null> {
  const trim = (s: string) => s.trim();
  return { n: trim(fields.n), e: trim(fields.e), p: trim(fields.p) || null, q: trim(fields.q) || null };
}

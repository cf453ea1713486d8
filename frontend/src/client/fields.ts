// Answer fields that arrive under either of two names.
export const TWO_FORM_FIELDS = {
  output_path: "outputPath",
  session_id: "sessionId",
  media_data_url: "mediaDataUrl",
  job_id: "jobId",
  operation_id: "operationId",
  page_count: "pageCount",
  bytes: "outputBytes",
  font_notices: "fontNotices",
  field_update: "fieldUpdate",
  watermark_pages: "watermarkPages",
} as const;

export type TwoFormField = keyof typeof TWO_FORM_FIELDS;

// The value under the first name, else under the second; undefined for neither.
export function field<T = unknown>(record: unknown, name: TwoFormField): T | undefined {
  if (!record || typeof record !== "object") return undefined;
  const r = record as Record<string, unknown>;
  if (r[name] !== undefined && r[name] !== null) return r[name] as T;
  const other = TWO_FORM_FIELDS[name];
  if (r[other] !== undefined && r[other] !== null) return r[other] as T;
  return undefined;
}

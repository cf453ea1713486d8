// Excel to PDF: the options the batch takes, its progress and its answer.
import type { ConvertExcelToPdfResult } from "../../client";

export const EXCEL_EXTENSIONS = ["xlsx", "xls", "ods"] as const;

export const EXCEL_OPTIONS = [
  { key: "sheetRange", values: ["visible", "all"] },
  { key: "orientation", values: ["source", "portrait", "landscape"] },
  { key: "paper", values: ["auto", "a4", "letter"] },
  { key: "scale", values: ["original", "fit"] },
] as const;

export type ExcelChoices = { [K in (typeof EXCEL_OPTIONS)[number]["key"]]: string };

export const EXCEL_PHASES = ["preparing", "converting", "publishing", "complete"] as const;
export type ExcelPhase = (typeof EXCEL_PHASES)[number];

export function excelPhase(payload: unknown): { phase: ExcelPhase; percent: number; fileName: string; current: number; total: number } | null {
  const p = (payload ?? {}) as Record<string, unknown>;
  if (!EXCEL_PHASES.includes(p.phase as ExcelPhase)) return null;
  const number = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    phase: p.phase as ExcelPhase,
    percent: Math.max(0, Math.min(100, number(p.percent))),
    fileName: typeof p.fileName === "string" ? p.fileName : "",
    current: number(p.current),
    total: number(p.total),
  };
}

export interface ExcelOutcome {
  sourceName: string;
  inputPath: string;
  outputPath: string;
  pageCount: number;
}

export function excelOutcomes(answer: ConvertExcelToPdfResult): ExcelOutcome[] {
  const outputs = Array.isArray(answer?.outputs) ? (answer.outputs as Record<string, unknown>[]) : [];
  return outputs
    .filter((o) => o && typeof o.outputPath === "string")
    .map((o) => ({
      sourceName: String(o.sourceName ?? ""),
      inputPath: String(o.inputPath ?? ""),
      outputPath: o.outputPath as string,
      pageCount: typeof o.pageCount === "number" ? o.pageCount : 0,
    }));
}

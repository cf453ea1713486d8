// The source sent with the runtime and model downloads: the saved choice,
// with "auto" resolved by the interface language.
import type { Lang } from "./language";

export type DownloadChoice = "auto" | "official" | "china";

export function downloadSource(choice: unknown, lang: Lang): string {
  if (choice === "official" || choice === "china") return choice;
  return lang === "en" ? "auto-official" : "auto-china";
}

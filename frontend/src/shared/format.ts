// Numbers, sizes and dates as the interface language writes them. Every page
// formats through these, so a language switch changes them all.
import { currentLang } from "./i18n/i18n";
import type { Lang } from "./language";

export function localeOf(lang: Lang): string {
  return lang === "en" ? "en-GB" : "zh-CN";
}

// A count, grouped as the language groups digits.
export function formatCount(value: number, lang: Lang = currentLang()): string {
  return new Intl.NumberFormat(localeOf(lang), { maximumFractionDigits: 0 }).format(value);
}

// Bytes in the largest unit that keeps the number at least 1; one decimal
// below 10; "" for anything that is not a size.
export function formatBytes(bytes: number | null | undefined, lang: Lang = currentLang()): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const digits = unit === 0 || value >= 10 ? 0 : 1;
  const number = new Intl.NumberFormat(localeOf(lang), {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
    useGrouping: unit === units.length - 1,
  }).format(digits === 0 ? Math.round(value) : value);
  return `${number} ${units[unit]}`;
}

// A moment (milliseconds since 1970) as date and time of day, to the minute.
export function formatDateTime(ms: number, lang: Lang = currentLang()): string {
  if (!Number.isFinite(ms)) return "";
  return new Intl.DateTimeFormat(localeOf(lang), {
    year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit",
  }).format(new Date(ms));
}

// An amount of money in the language's form.
export function formatMoney(value: number, currency: string, lang: Lang = currentLang()): string {
  return new Intl.NumberFormat(localeOf(lang), { style: "currency", currency }).format(value);
}

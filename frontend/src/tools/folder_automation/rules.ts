// Folder rules as the folder_automation command keeps them, and what its
// answers and failures mean for the page.
import type { TextKey } from "../../shared/i18n/i18n";

export const ACTIONS = ["archive-copy", "image-compress", "image-convert"] as const;
export const FORMATS = ["WEBP", "PNG", "JPG"] as const;
export const QUALITIES = ["low", "medium", "high"] as const;
export const MAX_RULES = 8;
export const MAX_NAME_CHARS = 60;

export type RuleAction = (typeof ACTIONS)[number];

export interface Rule {
  id: string;
  enabled: boolean;
  name: string;
  input: string;
  output: string;
  action: string;
  format: string;
  quality: string;
}

export interface HistoryEntry {
  id: number;
  rule: string;
  path: string;
  state: string;
  message: string;
  output: string;
  created: number;
}

export interface FolderRulesState {
  rules: Rule[];
  history: HistoryEntry[];
  statuses: Record<string, string | null>;
  // Files each rule has seen but not handled yet (only rules with some).
  waiting: Record<string, number>;
}

const RULE_ID = /^[A-Za-z0-9-]{1,80}$/;

export function isRuleId(id: string): boolean {
  return RULE_ID.test(id);
}

// A new rule's id: letters, digits and "-" only, well under 80 of them.
export function newRuleId(now = Date.now(), random = Math.random): string {
  return `rule-${now.toString(36)}-${Math.floor(random() * 36 ** 6).toString(36).padStart(6, "0")}`;
}

export function emptyRule(id = newRuleId()): Rule {
  return { id, enabled: true, name: "", input: "", output: "", action: "archive-copy", format: "WEBP", quality: "medium" };
}

// The page's own checks before a save; the native side checks again.
export function ruleProblem(rule: Rule): TextKey | null {
  const name = rule.name.trim();
  if (!name || [...rule.name].length > MAX_NAME_CHARS) return "folderRules.problems.name";
  if (!rule.input.trim() || !rule.output.trim()) return "folderRules.problems.folders";
  return null;
}

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function readState(answer: unknown): FolderRulesState {
  const value = (answer ?? {}) as { rules?: unknown; history?: unknown; statuses?: unknown; waiting?: unknown };
  const rules = Array.isArray(value.rules)
    ? value.rules
        .filter((r) => r && typeof r === "object" && typeof r.id === "string")
        .map((r) => ({
          id: r.id, enabled: r.enabled === true, name: str(r.name), input: str(r.input), output: str(r.output),
          action: str(r.action), format: str(r.format), quality: str(r.quality),
        }))
    : [];
  const history = Array.isArray(value.history)
    ? value.history
        .filter((h) => h && typeof h === "object" && typeof h.id === "number")
        .map((h) => ({
          id: h.id, rule: str(h.rule), path: str(h.path), state: str(h.state), message: str(h.message), output: str(h.output),
          created: typeof h.created === "number" ? h.created : 0,
        }))
    : [];
  const statuses: Record<string, string | null> = {};
  if (value.statuses && typeof value.statuses === "object") {
    for (const [id, status] of Object.entries(value.statuses as Record<string, unknown>)) {
      statuses[id] = typeof status === "string" ? status : null;
    }
  }
  const waiting: Record<string, number> = {};
  if (value.waiting && typeof value.waiting === "object") {
    for (const [id, count] of Object.entries(value.waiting as Record<string, unknown>)) {
      if (typeof count === "number" && Number.isInteger(count) && count > 0) waiting[id] = count;
    }
  }
  return { rules, history, statuses, waiting };
}

// The command's sentences that the page says in its own words; any other
// text is shown as it came.
const MESSAGES: [string, TextKey][] = [
  ["Invalid rule name or ID", "folderRules.errors.name"],
  ["Choose an absolute folder path", "folderRules.errors.absolute"],
  ["Folder does not exist", "folderRules.errors.missing"],
  ["Input and output folders must be separate, without containing each other", "folderRules.errors.separate"],
  ["Unsupported automation settings", "folderRules.errors.settings"],
  ["Hidden folders of the home folder cannot be watched", "folderRules.errors.hiddenInput"],
  ["Path outside allowed directories", "folderRules.errors.outputRefused"],
  ["Maximum 8 folder rules", "folderRules.errors.maximum"],
  ["A rule output cannot overlap any watched input folder; choose separate folders", "folderRules.errors.overlap"],
  ["Folder has more than 5000 entries; choose a smaller folder", "folderRules.errors.tooLarge"],
  ["Folder exceeds 5000 entries; choose a smaller folder", "folderRules.errors.tooLarge"],
  ["Enable the rule before retrying", "folderRules.errors.enableFirst"],
  ["Query returned no rows", "folderRules.errors.noEntry"],
];

export function ruleMessageKey(text: string): TextKey | null {
  return MESSAGES.find(([sentence]) => sentence === text)?.[1] ?? null;
}

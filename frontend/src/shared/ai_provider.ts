// The AI provider as the pages use it: the settings kept in web storage
// (never the key), the addresses made from the configured endpoint, the
// page's own check of an address before anything is sent, and the two
// commands through which every request goes.
import { CommandError, newId, type AiProviderNativeMessage, type AiProviderNativeRequest } from "../client";
import { readStored, writeStored } from "./storage";
import { valueStore } from "./store";

export const AI_SETTINGS_KEY = "plovarix-ai-provider";
export const MODELS_TIMEOUT_MS = 15000;
export const REASONING_EFFORTS = ["low", "high", "max"] as const;
export type ReasoningEffort = (typeof REASONING_EFFORTS)[number];

export interface AiSettings {
  endpoint: string;
  model: string;
  allowPrivateHttp: boolean;
  reasoningEffort: ReasoningEffort | null;
  temperature: number | null;
  maxTokens: number;
  timeoutMs: number;
}

export const DEFAULT_AI_SETTINGS: AiSettings = {
  endpoint: "",
  model: "",
  allowPrivateHttp: false,
  reasoningEffort: null,
  temperature: null,
  maxTokens: 2048,
  timeoutMs: 60000,
};

const clampInt = (v: unknown, lo: number, hi: number, fallback: number) =>
  typeof v === "number" && Number.isInteger(v) && v >= lo && v <= hi ? v : fallback;

// Whatever was stored (or handed over) read back into settings; a value out
// of bounds takes its default.
export function readAiSettings(value: unknown): AiSettings {
  const v = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const temperature = typeof v.temperature === "number" && Number.isFinite(v.temperature) && v.temperature >= 0 && v.temperature <= 2
    ? v.temperature : null;
  return {
    endpoint: typeof v.endpoint === "string" ? v.endpoint : "",
    model: typeof v.model === "string" ? v.model : "",
    allowPrivateHttp: v.allowPrivateHttp === true,
    reasoningEffort: REASONING_EFFORTS.includes(v.reasoningEffort as ReasoningEffort) ? (v.reasoningEffort as ReasoningEffort) : null,
    temperature,
    maxTokens: clampInt(v.maxTokens, 1, 16384, DEFAULT_AI_SETTINGS.maxTokens),
    timeoutMs: clampInt(v.timeoutMs, 1, 180000, DEFAULT_AI_SETTINGS.timeoutMs),
  };
}

// Bumped whenever the settings or the stored key change, so the screenshot
// windows get the provider again.
export const aiProviderRevision = valueStore(0);

export function loadAiSettings(): AiSettings {
  return readAiSettings(readStored(AI_SETTINGS_KEY, null));
}

export function saveAiSettings(settings: AiSettings): void {
  // Only these members: a key can never reach web storage through here.
  const { endpoint, model, allowPrivateHttp, reasoningEffort, temperature, maxTokens, timeoutMs } = settings;
  writeStored(AI_SETTINGS_KEY, { endpoint: endpoint.trim(), model: model.trim(), allowPrivateHttp, reasoningEffort, temperature, maxTokens, timeoutMs });
  aiProviderRevision.set(aiProviderRevision.get() + 1);
}

// The models address: trailing slashes and a trailing "/chat/completions" off, "/models" on.
export function modelsUrl(endpoint: string): string {
  let base = endpoint.trim().replace(/\/+$/, "");
  if (base.endsWith("/chat/completions")) base = base.slice(0, -"/chat/completions".length);
  return base + "/models";
}

// The completion address: a bare host or "/v1" gets "/v1/chat/completions".
export function completionUrl(endpoint: string): string {
  const text = endpoint.trim();
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return text;
  }
  if (url.pathname === "/" || url.pathname === "/v1") {
    url.pathname = "/v1/chat/completions";
    return url.href;
  }
  return text;
}

function ipv4(host: string): number[] | null {
  const m = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(host);
  return m ? m.slice(1).map(Number) : null;
}

function loopbackOrPrivate(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (host === "localhost" || host === "[::1]") return true;
  const v4 = ipv4(host);
  if (v4) {
    const [a, b] = v4;
    return a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168);
  }
  // fc00::/7: a first group of four digits beginning fc or fd.
  return /^\[f[cd][0-9a-f]{2}:/.test(host);
}

// The page's own check before sending: encrypted addresses anywhere; plain
// ones only to this machine or the private network, and those only when the
// user allowed it; never a user name or password in the address. Answers the
// error code, or null.
export function endpointProblem(url: string, allowPrivateHttp: boolean): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return "ai-provider:invalid_config";
  }
  if (parsed.username !== "" || parsed.password !== "") return "ai-provider:credentials_in_url";
  if (parsed.protocol === "https:") return null;
  if (parsed.protocol !== "http:") return "ai-provider:invalid_config";
  if (!loopbackOrPrivate(parsed.hostname)) return "ai-provider:insecure_http";
  return allowPrivateHttp ? null : "ai-provider:private_http_off";
}

export type AiCall = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface Timers {
  set(ms: number, run: () => void): unknown;
  clear(timer: unknown): void;
}

const realTimers: Timers = {
  set: (ms, run) => setTimeout(run, ms),
  clear: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

// The provider's model ids; the page stops waiting after 15 s.
export async function listModels(call: AiCall, settings: AiSettings, apiKey: string, timers: Timers = realTimers): Promise<string[]> {
  const url = modelsUrl(settings.endpoint);
  const problem = endpointProblem(url, settings.allowPrivateHttp);
  if (problem) throw new CommandError(problem);
  if (apiKey.trim() === "") throw new CommandError("ai-provider:no_key");
  let timer: unknown;
  const giveUp = new Promise<never>((_, reject) => {
    timer = timers.set(MODELS_TIMEOUT_MS, () => reject(new CommandError("ai-provider:models_timeout")));
  });
  try {
    const answer = await Promise.race([call("list_ai_provider_models", { url, apiKey: apiKey.trim(), allowPrivateHttp: settings.allowPrivateHttp }), giveUp]);
    return Array.isArray(answer) ? answer.filter((m): m is string => typeof m === "string") : [];
  } finally {
    timers.clear(timer);
  }
}

export function completionRequest(
  settings: AiSettings,
  apiKey: string,
  messages: AiProviderNativeMessage[],
  requestId: string,
): AiProviderNativeRequest {
  const request: AiProviderNativeRequest = {
    url: completionUrl(settings.endpoint),
    apiKey: apiKey.trim(),
    model: settings.model.trim(),
    messages,
    maxTokens: settings.maxTokens,
    timeoutMs: settings.timeoutMs,
    reasoningEffort: settings.reasoningEffort,
    allowPrivateHttp: settings.allowPrivateHttp,
    requestId,
  };
  if (settings.temperature !== null) request.temperature = settings.temperature;
  return request;
}

// The answer's text: a non-empty string, or an object whose `content` is one.
export function answerText(reply: unknown): string {
  const text = typeof reply === "string" ? reply
    : reply && typeof reply === "object" && typeof (reply as { content?: unknown }).content === "string"
      ? (reply as { content: string }).content : "";
  if (text.trim() === "") throw new CommandError("ai-provider:empty_response");
  return text;
}

// One completion that can be stopped: Stop sends the cancel with the same id.
export class Completion {
  readonly requestId = newId();
  private stopped = false;

  constructor(private readonly call: AiCall) {}

  async run(settings: AiSettings, apiKey: string, messages: AiProviderNativeMessage[]): Promise<string> {
    const request = completionRequest(settings, apiKey, messages, this.requestId);
    const problem = endpointProblem(request.url, settings.allowPrivateHttp);
    if (problem) throw new CommandError(problem);
    if (request.apiKey === "") throw new CommandError("ai-provider:no_key");
    if (request.model === "") throw new CommandError("ai-provider:no_model");
    try {
      return answerText(await this.call("request_private_ai_completion", { request }));
    } catch (error) {
      if (this.stopped) throw new CommandError("ai-provider:aborted");
      throw error;
    }
  }

  async stop(): Promise<void> {
    this.stopped = true;
    await this.call("cancel_private_ai_completion", { requestId: this.requestId }).catch(() => {});
  }
}

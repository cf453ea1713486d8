import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  answerText, Completion, completionRequest, completionUrl, DEFAULT_AI_SETTINGS, endpointProblem, listModels, loadAiSettings,
  modelsUrl, readAiSettings, saveAiSettings, type Timers,
} from "../src/shared/ai_provider";
import { memoryStorage } from "./fakes";

beforeEach(() => vi.stubGlobal("localStorage", memoryStorage()));
afterEach(() => vi.unstubAllGlobals());

describe("the provider's addresses", () => {
  it.each([
    ["https://api.example.com/v1", "https://api.example.com/v1/models"],
    ["https://api.example.com/v1///", "https://api.example.com/v1/models"],
    ["https://api.example.com/v1/chat/completions", "https://api.example.com/v1/models"],
    ["https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/models"],
    ["http://127.0.0.1:11434", "http://127.0.0.1:11434/models"],
  ])("models of %s: %s", (endpoint, url) => expect(modelsUrl(endpoint)).toBe(url));

  it.each([
    ["https://api.example.com", "https://api.example.com/v1/chat/completions"],
    ["https://api.example.com/", "https://api.example.com/v1/chat/completions"],
    ["https://api.example.com/v1", "https://api.example.com/v1/chat/completions"],
    ["https://api.example.com/v1?x=1", "https://api.example.com/v1/chat/completions?x=1"],
    ["https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"],
    ["https://api.example.com/openai/v2/chat", "https://api.example.com/openai/v2/chat"],
    ["not a url", "not a url"],
  ])("completions of %s: %s", (endpoint, url) => expect(completionUrl(endpoint)).toBe(url));
});

describe("the page's own address check", () => {
  it.each([
    ["https://api.example.com/v1/chat/completions?q=1", false, null],
    ["https://intranet-box/v1", false, null],
    ["http://127.0.0.1:11434/v1", true, null],
    ["http://127.1/v1", true, null],
    ["http://LOCALHOST:8080/v1", true, null],
    ["http://[::1]/v1", true, null],
    ["http://192.168.1.20/v1", true, null],
    ["http://172.31.255.255/v1", true, null],
    ["http://[fd12::5]/v1", true, null],
    ["http://127.0.0.1:11434/v1", false, "ai-provider:private_http_off"],
    ["http://10.1.2.3/v1", false, "ai-provider:private_http_off"],
    ["http://172.32.0.1/v1", true, "ai-provider:insecure_http"],
    ["http://169.254.10.10/v1", true, "ai-provider:insecure_http"],
    ["http://[fe80::1]/v1", true, "ai-provider:insecure_http"],
    ["http://[::ffff:10.0.0.1]/v1", true, "ai-provider:insecure_http"],
    ["http://[fd::1]/v1", true, "ai-provider:insecure_http"],
    ["http://intranet-box/v1", true, "ai-provider:insecure_http"],
    ["https://user:pass@api.example.com/v1", false, "ai-provider:credentials_in_url"],
    ["https://user@api.example.com/v1", false, "ai-provider:credentials_in_url"],
    ["ftp://api.example.com/v1", true, "ai-provider:invalid_config"],
    ["api.example.com/v1", true, "ai-provider:invalid_config"],
  ])("%s with the switch %s: %s", (url, allow, problem) => expect(endpointProblem(url, allow)).toBe(problem));
});

describe("the settings", () => {
  it("keep no key in web storage, whatever they are given", () => {
    saveAiSettings({ ...DEFAULT_AI_SETTINGS, endpoint: " https://a.example/v1 ", model: "m", apiKey: "sk-secret" } as never);
    const text = localStorage.getItem("plovarix-ai-provider")!;
    expect(text).not.toContain("sk-secret");
    expect(loadAiSettings()).toMatchObject({ endpoint: "https://a.example/v1", model: "m" });
  });

  it("take defaults for values out of bounds", () => {
    const s = readAiSettings({ temperature: 2.5, maxTokens: 0, timeoutMs: 180001, reasoningEffort: "medium", allowPrivateHttp: "true" });
    expect(s).toEqual(DEFAULT_AI_SETTINGS);
  });
});

const fakeTimers = () => {
  const runs: (() => void)[] = [];
  const timers: Timers = { set: (_ms, run) => runs.push(run), clear: () => {} };
  return { timers, fire: () => runs.forEach((r) => r()) };
};

describe("the model list", () => {
  it("asks the models address with the trimmed key", async () => {
    const calls: unknown[] = [];
    const models = await listModels(async (c, a) => (calls.push([c, a]), ["m1", "m2"]),
      { ...DEFAULT_AI_SETTINGS, endpoint: "http://127.0.0.1:9/v1/chat/completions", allowPrivateHttp: true }, "  k  ", fakeTimers().timers);
    expect(models).toEqual(["m1", "m2"]);
    expect(calls).toEqual([["list_ai_provider_models", { url: "http://127.0.0.1:9/v1/models", apiKey: "k", allowPrivateHttp: true }]]);
  });

  it("gives up when the provider does not answer in time", async () => {
    const t = fakeTimers();
    const listing = listModels(() => new Promise(() => {}), { ...DEFAULT_AI_SETTINGS, endpoint: "https://a.example/v1" }, "k", t.timers);
    t.fire();
    await expect(listing).rejects.toThrow("ai-provider:models_timeout");
  });

  it("sends nothing to an address the page refuses", async () => {
    let called = false;
    const listing = listModels(async () => (called = true), { ...DEFAULT_AI_SETTINGS, endpoint: "http://192.168.1.2/v1" }, "k", fakeTimers().timers);
    await expect(listing).rejects.toThrow("ai-provider:private_http_off");
    expect(called).toBe(false);
  });
});

describe("a completion", () => {
  const settings = { ...DEFAULT_AI_SETTINGS, endpoint: "https://a.example", model: " m ", temperature: 0.2, reasoningEffort: "high" as const };

  it("carries the normalised address, the options and a fresh id", () => {
    const r = completionRequest(settings, " k ", [{ role: "user", content: "hi" }], "id-1");
    expect(r).toEqual({ url: "https://a.example/v1/chat/completions", apiKey: "k", model: "m", messages: [{ role: "user", content: "hi" }],
      maxTokens: 2048, timeoutMs: 60000, reasoningEffort: "high", allowPrivateHttp: false, requestId: "id-1", temperature: 0.2 });
    expect("temperature" in completionRequest({ ...settings, temperature: null }, "k", [], "x")).toBe(false);
  });

  it("is stopped with the same request id and ends as stopped", async () => {
    const calls: [string, Record<string, unknown>][] = [];
    let reject: (e: unknown) => void = () => {};
    const c = new Completion((command, args) => {
      calls.push([command, args]);
      if (command === "request_private_ai_completion") return new Promise((_, no) => (reject = no));
      reject("ai-provider:aborted");
      return Promise.resolve(null);
    });
    const running = c.run(settings, "k", [{ role: "user", content: "hi" }]);
    await c.stop();
    await expect(running).rejects.toThrow("ai-provider:aborted");
    const sent = calls[0][1].request as { requestId: string };
    expect(calls[1]).toEqual(["cancel_private_ai_completion", { requestId: sent.requestId }]);
    expect(sent.requestId).toBe(c.requestId);
    expect(new Completion(async () => null).requestId).not.toBe(c.requestId);
  });

  it.each([
    ["text", "text"], [{ content: " answer" }, " answer"],
  ])("reads the answer %j", (reply, text) => expect(answerText(reply)).toBe(text));

  it.each([[""], ["  \n"], [{ content: "" }], [null], [{}]])("refuses the empty answer %j", (reply) => {
    expect(() => answerText(reply)).toThrow("ai-provider:empty_response");
  });
});

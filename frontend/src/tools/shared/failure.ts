// The text a page shows for a failed command: a sentence in the page's
// language, never the native code, an engine's name or a system message.
// Codes of an area the client knows get their area's message; the areas of
// the model and speech tools get theirs here; the plain English sentences
// the native side answers with get a sentence of their own; anything else
// gets its area's general message, or the general one.
import { errorCode, errorMessageKey, errorText } from "../../client";
import { tr, type TextKey, type Translate } from "../../shared/i18n/i18n";

// Areas the client's table does not hold, with the codes whose sentence
// lives in the area's own block.
const TOOL_AREAS: [string, readonly string[], (code: string) => TextKey][] = [
  [
    "transcription:",
    [
      "model-not-installed", "engine-unavailable", "ffmpeg-unavailable", "busy", "cancelled", "invalid-input", "input-not-found",
      "invalid-output", "invalid-language", "no-audio-stream", "audio-read-failed", "prepare-failed", "engine-failed",
      "model-load-failed", "model-stage-failed", "workspace-unavailable", "output-failed",
    ],
    (code) => `transcription.errors.${code}` as TextKey,
  ],
  ["meeting:", ["busy", "invalid-job", "file", "file-large", "duration-limit", "timeout"], (code) => `meeting.errors.${code}` as TextKey],
  [
    "teleprompter:",
    [
      "engine-unavailable", "engine-path-invalid", "engine-version-unavailable", "engine-params-unavailable", "model-path-invalid",
      "model-load-failed", "invalid-language", "invalid-audio", "invalid-prompt", "session-not-found", "state-unavailable",
      "stopped", "recognition-failed",
    ],
    (code) => `teleprompter.errors.${code}` as TextKey,
  ],
  [
    "matting:",
    [
      "model-not-installed", "model-unknown", "model-in-use", "image-too-large", "cancelled", "mask-size-invalid",
      "mask-shape-unsupported", "mask-data-incomplete", "output-collision", "file-name-invalid", "download-failed",
      "download-too-large", "hash-mismatch", "verify-failed", "unknown-source", "preview-path-invalid", "backends-failed", "cpu-failed",
    ],
    (code) => `matting.errors.${code}` as TextKey,
  ],
];

// Codes of the model runtime loader, which come without an area.
const RUNTIME_CODES: [string, TextKey][] = [
  ["onnxruntime-load-failed", "failures.runtimeLoad"],
  ["onnxruntime-dll-missing", "failures.runtimeMissing"],
  ["onnxruntime-loader-busy", "failures.runtimeBusy"],
];

// Plain sentences of the native side (the whole text, or its beginning
// before a detail that is never shown) and the sentence shown instead.
const SENTENCES: [string, TextKey, "exact" | "start"][] = [
  ["invalid args", "failures.invalidRequest", "start"],
  ["Another file conversion is already in progress", "failures.busy", "exact"],
  ["Path outside allowed directories", "failures.pathNotAllowed", "exact"],
  ["No existing ancestor", "failures.folderMissing", "exact"],
  ["Cannot find Documents folder", "failures.systemFolder", "exact"],
  ["Cannot find Download folder", "failures.systemFolder", "exact"],
  ["Cannot find AppData folder", "failures.systemFolder", "exact"],
  ["Invalid path", "failures.invalidPath", "exact"],
  ["Output file name must not contain a path", "failures.invalidName", "exact"],
  ["Invalid output file name", "failures.invalidName", "exact"],
  ["Failed to create directory: ", "failures.cannotWrite", "start"],
  ["Failed to create output file: ", "failures.cannotWrite", "start"],
  ["Failed to write output file: ", "failures.cannotWrite", "start"],
  ["Unable to reserve a unique output file name", "failures.nameTaken", "exact"],
  ["Output file is empty or exceeds the 512MB limit", "failures.outputTooLarge", "exact"],
  ["Output path is too long", "failures.invalidPath", "exact"],
  ["Unknown transcription model", "transcription.errors.model-not-installed", "exact"],
  ["Install this offline model before selecting it", "transcription.errors.install-first", "exact"],
  ["A model download is already in progress", "transcription.errors.download-running", "exact"],
  ["Cannot delete model: ", "transcription.errors.delete-failed", "start"],
  ["Cannot inspect model file: ", "transcription.errors.model-unreadable", "start"],
  ["Cannot open model file: ", "transcription.errors.model-unreadable", "start"],
  ["Cannot read model file: ", "transcription.errors.model-unreadable", "start"],
  ["Cannot download model: ", "transcription.errors.download-failed", "start"],
  ["Model download interrupted: ", "transcription.errors.download-failed", "start"],
  ["Cannot initialize model download: ", "transcription.errors.download-failed", "start"],
  ["Cannot verify model: ", "transcription.errors.download-failed", "start"],
  ["Unknown model download source", "transcription.errors.download-failed", "exact"],
  ["Offline transcription engine is unavailable", "transcription.errors.engine-unavailable", "start"],
  ["Cannot create model directory: ", "failures.modelSettings", "start"],
  ["Cannot save model config: ", "failures.modelSettings", "start"],
  ["Cannot save model configuration: ", "failures.modelSettings", "start"],
  ["Cannot create model configuration directory: ", "failures.modelSettings", "start"],
  ["Invalid model configuration directory", "failures.modelSettings", "exact"],
  ["Invalid model directory", "failures.modelSettings", "exact"],
  ["Cannot open file: ", "failures.cannotRead", "start"],
  ["Cannot read file: ", "failures.cannotRead", "start"],
];

// Where a text holds an area's code: at its start, or after a blank, a
// colon or a bracket ("Cannot download: matting:download-failed").
function areaAt(text: string, area: string): number {
  const at = text.indexOf(area);
  if (at < 0 || (at > 0 && !/[\s:(]/.test(text[at - 1]))) return -1;
  return at;
}

function toolAreaKey(text: string): TextKey | null {
  for (const [area, codes, key] of TOOL_AREAS) {
    const at = areaAt(text, area);
    if (at < 0) continue;
    const rest = text.slice(at + area.length);
    // Some codes come after a detail of their own ("matting:session-failed:onnxruntime-load-failed").
    const code = codes.find((c) => rest === c || rest.startsWith(c + ":")) ?? codes.find((c) => rest.includes(c));
    return key(code ?? "general");
  }
  return null;
}

function sentenceKey(text: string): TextKey | null {
  for (const [english, key, how] of SENTENCES) {
    if (how === "exact" ? text === english : text.startsWith(english)) return key;
  }
  return null;
}

// Why a write into the output folder failed, as the native side appends it
// to its code or text (":no-space:<needed>:<free>", ":read-only",
// ":folder-missing"), or as the system's own error number in its text.
export interface OutputFault {
  key: TextKey;
  params?: Record<string, number>;
}

const MIB = 1024 * 1024;

function megabytes(bytes: number): number {
  return bytes <= 0 ? 0 : Math.max(1, Math.round(bytes / MIB));
}

export function outputFault(error: unknown): OutputFault | null {
  const text = errorText(error);
  const full = /(?:^|[\s:(])no-space:(\d+):(\d+)/.exec(text);
  // A need of 0 is one the native side could not tell.
  if (full && Number(full[1]) === 0) return { key: "failures.diskFullPlain" };
  if (full) {
    return { key: "failures.diskFull", params: { needed: megabytes(Number(full[1])), free: Math.floor(Number(full[2]) / MIB) } };
  }
  if (/(?:^|[\s:(])read-only(?![\w-])/.test(text)) return { key: "failures.outputReadOnly" };
  if (/(?:^|[\s:(])folder-missing(?![\w-])/.test(text)) return { key: "failures.outputFolderGone" };
  if (/\(os error (28|122)\)/.test(text)) return { key: "failures.diskFullPlain" };
  if (/\(os error 30\)/.test(text)) return { key: "failures.outputReadOnly" };
  return null;
}

// The key of the sentence for a failure.
export function failureKey(error: unknown): TextKey {
  const text = errorText(error).trim();
  const fault = outputFault(text);
  if (fault) return fault.key;
  const known = errorMessageKey(error);
  if (known !== "errors.general") return known;
  const runtime = RUNTIME_CODES.find(([code]) => text.includes(code));
  if (runtime) return runtime[1];
  return toolAreaKey(text) ?? sentenceKey(text) ?? "errors.general";
}

export function failureText(error: unknown): string {
  const fault = outputFault(error);
  if (fault) return tr(fault.key, fault.params);
  return tr(failureKey(error));
}

// One line of a batch's error list ("photo.png: <why>"): a write fault
// becomes its sentence after the file's name; any other line stays as it is.
export function batchErrorLine(line: string, translate: Translate = tr): string {
  const fault = outputFault(line);
  if (!fault) return line;
  const colon = line.indexOf(": ");
  const sentence = translate(fault.key, fault.params);
  const name = colon > 0 ? line.slice(0, colon) : "";
  return name && !name.includes(":") ? `${name}: ${sentence}` : sentence;
}

// Whether a failure is a stop the user asked for.
export function isStopped(error: unknown): boolean {
  const { code } = errorCode(error);
  return code === "cancelled" || /(^|[\s:])[a-z-]+:cancelled$/.test(errorText(error).trim());
}

// One line of a task's message: a code of a known area becomes its
// sentence (in the language of `translate`, which a page passes as `$t` to
// follow switches); any other text is shown as it is.
export function messageLine(line: string, translate: Translate = tr): string {
  const fault = outputFault(line);
  if (fault) return batchErrorLine(line, translate);
  const key = failureKey(line);
  return key === "errors.general" ? line : translate(key);
}

// The output root: the stored folder, else the suggested default; a copy
// stays in web storage so a lost setting can be put back at start.
import { call } from "../client";
import { joinOutput } from "./paths";
import { readStored, STORAGE_KEYS, writeStored } from "./storage";

export async function outputRoot(): Promise<string> {
  const stored = await call("get_output_root");
  if (typeof stored === "string" && stored !== "") {
    writeStored(STORAGE_KEYS.outputRoot, stored);
    return stored;
  }
  return call("get_default_output_root");
}

export async function outputDirectory(subfolder: string): Promise<string> {
  return joinOutput(await outputRoot(), subfolder);
}

// Once at start: a root that web storage still holds but the native setting
// lost is sent back.
export async function reconcileOutputRoot(): Promise<void> {
  const stored = await call("get_output_root");
  const copy = readStored<string | null>(STORAGE_KEYS.outputRoot, null);
  if ((stored === null || stored === "") && typeof copy === "string" && copy !== "") {
    await call("set_output_root", { outputDir: copy });
  } else if (typeof stored === "string" && stored !== "") {
    writeStored(STORAGE_KEYS.outputRoot, stored);
  }
}

export async function setOutputRoot(folder: string | null): Promise<void> {
  await call("set_output_root", { outputDir: folder });
  writeStored(STORAGE_KEYS.outputRoot, folder);
}

// The outside runtimes (FFmpeg for audio and video, LibreOffice for Office
// documents): their commands, whether the tools can use one now, and whether
// the program may download one.
import { call, type CommandName, type EventName } from "../client";

export type Runtime = "ffmpeg" | "libreoffice";
export const RUNTIMES: readonly Runtime[] = ["ffmpeg", "libreoffice"];

export const RUNTIME_COMMANDS = {
  ffmpeg: {
    status: "get_ffmpeg_runtime_status",
    available: "check_ffmpeg",
    download: "download_ffmpeg_runtime",
    remove: "delete_ffmpeg_runtime",
    event: "ffmpeg-runtime-download-progress",
  },
  libreoffice: {
    status: "get_libreoffice_runtime_status",
    available: "is_libreoffice_runtime_available",
    download: "download_libreoffice_runtime",
    remove: "delete_libreoffice_runtime",
    event: "libreoffice-runtime-download-progress",
  },
} as const satisfies Record<
  Runtime,
  { status: CommandName; available: CommandName; download: CommandName; remove: CommandName; event: EventName }
>;

// This build carries no release digests for the runtime archives, so the
// native side refuses every runtime download ("dependency-download:verify")
// before fetching anything. The page offers no download then and tells how
// to install the runtime instead.
export const RUNTIME_DOWNLOADS_OFFERED = false;

type Check = (command: (typeof RUNTIME_COMMANDS)[Runtime]["available"]) => Promise<unknown>;

// Whether the tools can use the runtime now; a failed check counts as no.
export async function runtimeAvailable(which: Runtime, check: Check = (c) => call(c)): Promise<boolean> {
  try {
    return (await check(RUNTIME_COMMANDS[which].available)) === true;
  } catch {
    return false;
  }
}

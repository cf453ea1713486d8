import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../src/shared/i18n/i18n";
import { batchErrorLine, failureText, messageLine, outputFault } from "../src/tools/shared/failure";

beforeEach(() => setLang("en"));
afterEach(() => setLang("en"));

describe("output folder faults", () => {
  it("tells a full disk with what is needed and what is free, in both languages", () => {
    const error = "pdf-encrypt:encryption-failed:no-space:7340032:1048576";
    expect(outputFault(error)).toEqual({ key: "failures.diskFull", params: { needed: 7, free: 1 } });
    expect(failureText(error)).toBe("not enough space on the disk of the output folder (needs about 7 MB, 1 MB free)");
    setLang("zh");
    expect(failureText(error)).toBe("输出文件夹所在的磁盘空间不足（大约需要 7 MB，剩余 1 MB）");
  });

  it("keeps the file's name in a batch line and drops the system's number", () => {
    const line = "noise.png: No space left on device (os error 28):no-space:120000:0";
    expect(batchErrorLine(line)).toBe("noise.png: not enough space on the disk of the output folder (needs about 1 MB, 0 MB free)");
    expect(batchErrorLine("clip.mp4: video-convert:output-path:read-only")).toBe("clip.mp4: the output folder cannot be written");
    expect(messageLine("video-convert:failed:folder-missing")).toBe("the output folder is gone (removed, or its disk disconnected)");
    expect(batchErrorLine("clip.mp4: FFmpeg could not convert this video.")).toBe("clip.mp4: FFmpeg could not convert this video.");
  });

  it("reads the system's own numbers where no cause was added", () => {
    expect(failureText("Failed to create directory: Read-only file system (os error 30)")).toBe("the output folder cannot be written");
    expect(failureText("Failed to write output file: No space left on device (os error 28)")).toBe(
      "not enough space on the disk of the output folder",
    );
    expect(failureText("video-gif:engine-failed:no-space:0:0")).toBe("not enough space on the disk of the output folder");
    expect(outputFault("audio-convert:output-path")).toBeNull();
    expect(outputFault("read-only-ish:thing")).toBeNull();
  });
});

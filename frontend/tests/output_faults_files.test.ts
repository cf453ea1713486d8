import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../src/shared/i18n/i18n";
import { batchErrorLine } from "../src/tools/shared/failure";
import { nativeMessage } from "../src/tools/shared/native_sentences";

beforeEach(() => setLang("en"));
afterEach(() => setLang("en"));

describe("faults under a user's own files", () => {
  it("tells a rename the folder refused by its cause, after the move it names", () => {
    const text = "/home/u/a.txt \u2192 /home/u/x.txt: Read-only file system (os error 30)";
    expect(nativeMessage(text)).toBe("/home/u/a.txt \u2192 /home/u/x.txt: the output folder cannot be written");
    expect(nativeMessage("File changed or is missing: /home/u/a.txt")).toBe("File changed or is missing: /home/u/a.txt");
  });

  it("reads the system's number in a Trash code, in both languages", () => {
    expect(nativeMessage("Windows Recycle Bin API failed: 0x8007001C")).toBe(
      "there is not enough space on its disk to move it to the Trash",
    );
    expect(nativeMessage("Cannot queue file: 0x8007001E")).toBe("its disk cannot be written, so it cannot go to the Trash");
    expect(nativeMessage("Windows Recycle Bin API failed: 0x80070005")).toBe("Windows Recycle Bin API failed: 0x80070005");
    setLang("zh");
    expect(nativeMessage("Cannot queue file: 0x8007001E")).toBe("文件所在的磁盘无法写入，无法移入回收站");
  });

  it("tells a folder rule's refused copy with what it needs", () => {
    expect(batchErrorLine("No space left on device (os error 28):no-space:2097152:1048576")).toBe(
      "not enough space on the disk of the output folder (needs about 2 MB, 1 MB free)",
    );
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { ConversionQueue } from "../src/shared/conversion_queue";
import { formatBytes, formatCount, formatDateTime, formatMoney } from "../src/shared/format";
import { setLang, tr } from "../src/shared/i18n/i18n";
import { taskTitle, TaskList, type Task } from "../src/shared/tasks";
import { formatModified } from "../src/tools/file_search/row_text";
import { indexLine } from "../src/tools/file_search/index_text";

afterEach(() => setLang("zh"));

// 2026-03-04 05:06 local time.
const MOMENT = new Date(2026, 2, 4, 5, 6).getTime();

describe("numbers and dates in the interface language", () => {
  it.each([
    ["en", "04/03/2026, 05:06"],
    ["zh", "2026/03/04 05:06"],
  ] as const)("a moment in %s reads %s", (lang, text) => {
    expect(formatDateTime(MOMENT, lang)).toBe(text);
    expect(formatModified(MOMENT / 1000, lang)).toBe(text);
  });
  it("follows the chosen language when none is given", () => {
    setLang("en");
    const english = formatDateTime(MOMENT);
    setLang("zh");
    expect(formatDateTime(MOMENT)).not.toBe(english);
  });
  it.each([
    [1234567, "en", "1,234,567"],
    [1234567, "zh", "1,234,567"],
    [0, "en", "0"],
  ] as const)("the count %d in %s reads %s", (n, lang, text) => expect(formatCount(n, lang)).toBe(text));
  it.each([
    [0, "0 B"], [1023, "1023 B"], [1536, "1.5 KB"], [10 * 1024 * 1024, "10 MB"], [5 * 1024 * 1024, "5.0 MB"], [-1, ""], [null, ""],
  ] as const)("%s bytes read %s", (bytes, text) => expect(formatBytes(bytes, "en")).toBe(text));
  it("writes money as the language does", () => {
    expect(formatMoney(12.5, "CNY", "zh")).toBe("¥12.50");
    expect(formatMoney(12.5, "CNY", "en")).toBe("CN¥12.50");
  });
  it("groups the index count", () => {
    setLang("en");
    expect(indexLine({ phase: "ready", indexed: 1234567 } as never, tr)).toBe("1,234,567 files indexed");
  });
});

describe("task titles", () => {
  const memory = () => {
    let saved: unknown = [];
    return { load: () => saved, save: (t: Task[]) => void (saved = JSON.parse(JSON.stringify(t))) };
  };

  it("follow the language switched after the task was made, also after a restart", async () => {
    setLang("zh");
    const store = memory();
    const tasks = new TaskList(store);
    const queue = new ConversionQueue(
      { invoke: () => new Promise(() => {}), listen: async () => async () => {}, newId: () => "t1" },
      tasks,
    );
    void queue.submit("image-batch", "compress_image_batch", {}, { key: "imageBatch.taskCompress", params: { count: 3 } });
    const task = tasks.get("t1")!;
    expect(taskTitle(task, tr)).toBe("压缩 3 张图片");
    setLang("en");
    expect(taskTitle(task, tr)).toBe("Compress 3 images");
    const again = new TaskList(store);
    expect(taskTitle(again.get("t1")!, tr)).toBe("Compress 3 images");
    setLang("zh");
    expect(taskTitle(again.get("t1")!, tr)).toBe("压缩 3 张图片");
  });

  it("keep a title given as text (a native label) as it is", () => {
    expect(taskTitle({ title: "Folder automation" }, tr)).toBe("Folder automation");
    expect(taskTitle({ title: "Old", titleText: { key: "no.such.key" } }, tr)).toBe("Old");
  });
});

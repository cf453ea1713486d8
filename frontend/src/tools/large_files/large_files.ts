// The large-file scan as the page uses it: modes, the advice texts, and the
// moves to the Trash cut into calls the native side accepts.
export const MODES = ["video", "all", "audio", "images", "documents", "archives", "installers", "models"] as const;
export type Mode = (typeof MODES)[number];
export const MOVE_BATCH = 200;
export const DEFAULT_MIN_MB = 50;

// The advice comes in Chinese; the English page shows its own words for the
// texts it knows, and the text itself otherwise.
export const ADVICE_EN: Record<string, string> = {
  "聊天文件目录，默认不建议自动删除": "A chat program's files: better not removed without a look.",
  "疑似项目或源码目录，需要人工确认": "Looks like a project or source folder: check before removing.",
  "疑似录屏、导出或临时视频": "Looks like a screen recording, an export or a temporary video.",
  "模型或开发资源通常可重新下载但体积大，删除前需要确认": "A model or development file: large, usually downloadable again; confirm before removing.",
  "下载目录中的安装包或压缩包，通常适合清理": "An installer or archive in a downloads folder: usually safe to clean up.",
  "体积超过 1GB，建议优先人工确认用途": "Larger than 1 GB: check first what it is for.",
  "大文件候选项，需要结合用途确认": "A large file: decide by what it is used for.",
};

export function adviceText(advice: string, lang: string): string {
  return lang === "en" ? (ADVICE_EN[advice] ?? advice) : advice;
}

// Consecutive slices of at most `size` paths, in order.
export function chunks<T>(items: readonly T[], size = MOVE_BATCH): T[][] {
  const out: T[][] = [];
  for (let at = 0; at < items.length; at += size) out.push(items.slice(at, at + size));
  return out;
}

// The folder hint of a file straight in the scanned folder.
export const SELECTED_FOLDER_HINT = "selected folder";

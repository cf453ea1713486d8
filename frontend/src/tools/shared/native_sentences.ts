// What the file maintenance and system tools show for a failed command.
// Codes of an area the pages know ("disk:busy") get the page's own message;
// the plain English sentences of the native side are shown as they are in
// English and, in Chinese, through an exact-text table (or, for a sentence
// that ends in a name or a reason, its fixed beginning) where one exists.
import { errorCode, errorMessageKey, errorText } from "../../client";
import { currentLang, tr, type TextKey } from "../../shared/i18n/i18n";
import { batchErrorLine, outputFault } from "./failure";

const EXACT_ZH: Record<string, string> = {
  "cleanup-scan-cancelled": "扫描已取消或已过期，请重新扫描。",
  "Invalid scan session": "扫描会话无效。",
  "Scan session already used or cancelled": "这个扫描会话已用过或已取消。",
  "Too many scan sessions; close older tools and retry": "扫描会话过多，请关闭较早的工具后重试。",
  "Duplicate scan worker failed": "重复文件扫描意外中止。",
  "All-drive scanning does not accept a folder path": "扫描全部磁盘时不能再指定文件夹。",
  "Choose a scan folder first": "请先选择要扫描的文件夹。",
  "Choose at least one supported file type": "请至少选择一种支持的文件类型。",
  "Unsupported file type": "不支持这种文件类型。",
  "Scan state unavailable": "扫描状态不可用。",
  "Scan session expired; scan again": "扫描会话已过期，请重新扫描。",
  "Cleanup worker failed": "清理意外中止。",
  "Cleanup already running": "清理正在进行中。",
  "Repeated duplicate group": "同一组重复文件被选了两次。",
  "Unknown duplicate group": "这组重复文件已不存在，请重新扫描。",
  "A keeper is required": "每组都需要保留一个文件。",
  "Each duplicate group must preserve a file": "每组重复文件都必须保留至少一个文件。",
  "Invalid cleanup selection": "所选的文件数量无效。",
  "Content changed; scan again": "内容已改变，请重新扫描。",
  "Cannot lock retained file": "无法锁定保留的文件。",
  "Missing recycle result": "没有得到移入回收站的结果。",
  "File is outside this cleanup batch": "文件不在这批清理之内。",
  "Cannot read file; it may be in use": "无法读取文件，它可能正被使用。",
  "Cannot read file": "无法读取文件。",
  "Cannot read keeper": "无法读取保留的文件。",
  "Cannot read duplicate": "无法读取重复的文件。",
  "File changed or was not in this scan; scan again": "文件已改变或不在这次扫描中，请重新扫描。",
  "Cannot enumerate fixed drives": "无法列出本机磁盘。",
  "No accessible fixed drives were found": "没有找到可访问的本机磁盘。",
  "Invalid scan folder": "扫描文件夹无效。",
  "Scan target must be a folder": "扫描目标必须是文件夹。",
  "Scan target must be a drive root": "扫描目标必须是磁盘根目录。",
  "Only local drive paths are supported": "只支持本机磁盘上的路径。",
  "An absolute local path is required": "需要本机的完整路径。",
  "Links and reparse points are not allowed": "不允许链接。",
  "Protected file path is not allowed": "不能处理受保护的位置。",
  "Protected file": "受保护的文件。",
  "Protected hard-linked file": "有多个硬链接的文件受到保护。",
  "File is outside the current scan scope": "文件不在本次扫描的范围内。",
  "Target is not a regular file": "目标不是普通文件。",
  "Invalid file path": "文件路径无效。",
  "Select 1\u2013500 regular files": "请选择 1 至 500 个普通文件。",
  "An absolute file path is required": "需要文件的完整路径。",
  "Only regular files can be renamed": "只能重命名普通文件。",
  "File has no parent directory": "文件没有所在的文件夹。",
  "A source file occurs more than once": "同一个文件出现了不止一次。",
  "Undo source is no longer a regular file": "要撤销的文件已不是普通文件。",
  "poisoned lock: another task failed inside": "重命名功能在之前的一次意外中止后不可用，请重新启动程序。",
  "Invalid cleanup scan session": "扫描会话无效。",
  "Cleanup state unavailable": "清理状态不可用。",
  "Cleanup session already used or cancelled": "这个扫描会话已用过或已取消。",
  "Too many cleanup sessions; retry later": "扫描会话过多，请稍后再试。",
  "Select at most 200 files per operation": "每次最多处理 200 个文件。",
  "A scan scope is required": "需要扫描范围。",
  "Invalid scan scope": "扫描范围无效。",
  "Scan scope must be a folder": "扫描范围必须是文件夹。",
  "Cleanup scan session expired; scan again": "扫描会话已过期，请重新扫描。",
  "No recycle result": "没有得到移入回收站的结果。",
  "Windows reported success, but the file still exists. It may be in use or blocked by permissions.":
    "系统报告已移动，但文件仍在原处，它可能正被使用或没有权限。",
  "Windows did not move the file to the Recycle Bin": "文件没有被移入回收站。",
  "Some items in the Trash could not be removed": "回收站中有些项目无法删除。",
  "Unknown cleanup tier": "未知的清理级别。",
  "Cannot read drive space": "无法读取磁盘空间。",
};

// Sentences that go on with a name, a path or a reason.
const PREFIX_ZH: [string, string][] = [
  ["Invalid filename: ", "文件名不可用："],
  ["Duplicate target: ", "新文件名重复："],
  ["Target already exists: ", "目标已存在："],
  ["Cannot access scan folder: ", "无法访问扫描文件夹："],
  ["Cannot access scan drive: ", "无法访问扫描磁盘："],
  ["Cannot access scan scope: ", "无法访问扫描范围："],
  ["Cannot access file: ", "无法访问文件："],
  ["Cannot access file metadata: ", "无法读取文件信息："],
  ["Cannot verify file identity: ", "无法核对文件："],
  ["File changed or is missing: ", "文件已改变或不存在："],
  ["Large file scan worker failed: ", "大文件扫描意外中止："],
  ["Recycle bin worker failed: ", "移入回收站意外中止："],
  ["System cleanup scan worker failed: ", "清理扫描意外中止："],
  ["System cleanup worker failed: ", "清理意外中止："],
];

// A move to the Trash that the file's disk refused carries the system's
// number in its code (0x8007 and the errno): 28 or 122 a full disk, 30 a
// read-only one.
export function trashFault(text: string): TextKey | null {
  const code = /^(?:Windows Recycle Bin API failed|Cannot queue file): 0x8007(00[0-9A-F]{2})$/.exec(text);
  if (!code) return null;
  const errno = parseInt(code[1], 16);
  if (errno === 28 || errno === 122) return "failures.trashDiskFull";
  if (errno === 30) return "failures.trashReadOnly";
  return null;
}

// The Chinese form of a native sentence, or null without one.
export function chineseSentence(text: string): string | null {
  const exact = EXACT_ZH[text];
  if (exact) return exact;
  for (const [english, chinese] of PREFIX_ZH) {
    if (text.startsWith(english)) return chinese + text.slice(english.length);
  }
  return null;
}

export function nativeMessage(error: unknown): string {
  const { area } = errorCode(error);
  if (area) return tr(errorMessageKey(error));
  const text = errorText(error).trim();
  // A write the disk refused is told by its cause, never the system's number.
  if (outputFault(text)) return batchErrorLine(text);
  const trash = trashFault(text);
  if (trash) return tr(trash);
  if (currentLang() === "zh") return chineseSentence(text) ?? text;
  return text;
}

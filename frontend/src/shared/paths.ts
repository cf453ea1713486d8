// Paths as the user sees them, and output folders made of the output root
// and a tool's subfolder.
export function displayPath(path: string): string {
  if (path.startsWith("\\\\?\\UNC\\")) return "\\\\" + path.slice(8);
  if (path.startsWith("\\\\?\\")) return path.slice(4);
  return path;
}

export function separatorOf(root: string): string {
  return root.includes("\\") && !root.includes("/") ? "\\" : "/";
}

export function joinOutput(root: string, subfolder: string): string {
  const sep = separatorOf(root);
  const tail = subfolder.split("/").filter(Boolean).join(sep);
  if (!tail) return root;
  return root.endsWith(sep) ? root + tail : root + sep + tail;
}

// The folder that holds `path` (the path itself when it has no parent).
export function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i > 0 ? path.slice(0, i) : path;
}

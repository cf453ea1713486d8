// A file handed from one tool to another ("repair it in the enhancement
// tool"): the sending page opens the other tool, which takes the file when
// it opens.
import { navigate } from "../../pages/main/navigation";

const waiting = new Map<string, string[]>();

export function handOver(tool: string, paths: readonly string[]): void {
  waiting.set(tool, [...paths]);
  navigate({ page: "tool", tool });
}

// The files handed to `tool`, once.
export function takeHandedOver(tool: string): string[] {
  const paths = waiting.get(tool) ?? [];
  waiting.delete(tool);
  return paths;
}

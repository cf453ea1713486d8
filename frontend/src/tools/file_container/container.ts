// The password container's page rules: which password may be sent, and the
// call for each direction.
import type { TextKey } from "../../shared/i18n/i18n";

export type Direction = "encrypt" | "decrypt";

export const CONTAINER_EXTENSION = "pvaes";

// Encryption wants the password typed twice; decryption once. An empty
// password is never sent.
export function passwordProblem(direction: Direction, password: string, repeat: string): TextKey | null {
  if (password.length === 0) return "fileContainer.passwordRequired";
  if (direction === "encrypt" && password !== repeat) return "fileContainer.passwordMismatch";
  return null;
}

export function containerCommand(direction: Direction): "encrypt_pvaes_file" | "decrypt_pvaes_file" {
  return direction === "encrypt" ? "encrypt_pvaes_file" : "decrypt_pvaes_file";
}

export interface ContainerAnswer {
  output_path?: string;
  outputPath?: string;
  bytes?: number;
}

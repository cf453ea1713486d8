// Each tool's output folder: the output root joined with the tool's own
// subfolder. The page only composes the path; the native command creates it.
import { outputRoot } from "../../shared/output_folder";
import { joinOutput } from "../../shared/paths";

export const TOOL_SUBFOLDERS = {
  "image-compress": "Images/Image Compress",
  "image-convert": "Images/Image Convert",
  "image-crop": "Images/Image Crop",
  "image-stitch": "Images/Image Stitch",
  "color-replace": "Images/Color Replace",
  icons: "Icons",
  "image-pdf": "Image_PDF",
  "pdf-to-images": "PDF_Images",
  "file-encrypt": "Encrypted Files",
  "file-decrypt": "Decrypted Files",
  "pdf-compress": "PDF_Compress",
  "pdf-encrypt": "PDF_Encrypt",
  "pdf-decrypt": "PDF_Decrypt",
  "pdf-enhance": "PDF_Enhance",
  "pdf-word": "PDF_Word",
  "word-pdf": "Word_PDF",
  "excel-pdf": "Excel_PDF",
  "ppt-pdf": "PPT_PDF",
  videos: "Videos",
  "video-frames": "Videos/Frames",
  "video-gif": "Videos/GIF",
  audio: "Audio",
} as const;
export type OutputTool = keyof typeof TOOL_SUBFOLDERS;

export function composeToolOutput(root: string, tool: OutputTool): string {
  return joinOutput(root, TOOL_SUBFOLDERS[tool]);
}

export async function toolOutputDirectory(tool: OutputTool): Promise<string> {
  return composeToolOutput(await outputRoot(), tool);
}

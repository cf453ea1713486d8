// Generated from tools/ipc-contract by generate.py; edit the table, not this file.
// Every event the pages listen to or send, with its payload. Payload fields are
// optional: pages check what they read, and ignore what fails the check.

export interface AutostartState {
  enabled?: boolean | null;
  supported?: boolean | null;
}

export interface ClipboardHistoryChanged {
  recordId?: unknown | null;
  library?: boolean | null;
}

export interface ConvertProgress {
  current?: number | null;
  total?: number | null;
  progress?: number | null;
  status?: string | null;
  percent?: number | null;
  message?: string | null;
  current_file?: string | null;
}

export interface CustomBackgroundImportProgress {
  jobId?: string | null;
  job_id?: string | null;
  percent?: number | null;
  phase?: string | null;
}

export interface DesktopFeedback {
  revision?: number | null;
  lang?: string | null;
  kind?: string | null;
}

export interface DiskSpaceProgress {
  jobId?: string | null;
  bytes?: string | null;
  files?: number | null;
  directories?: number | null;
  elapsedMs?: number | null;
  currentPath?: string | null;
}

export interface DragDrop {
  type?: string | null;
  paths?: string[] | null;
}

export interface ExcelToPdfProgress {
  phase?: string | null;
  current?: number | null;
  total?: number | null;
  fileName?: string | null;
  percent?: number | null;
}

export interface FolderTask {
  id?: string | null;
  label?: string | null;
  state?: string | null;
  output?: unknown | null;
  message?: string | null;
}

export interface JobProgress {
  jobId?: string | null;
  percent?: number | null;
  phase?: string | null;
  current?: number | null;
  total?: number | null;
}

export interface MeetingTranscriptionProgress {
  jobId?: string | null;
  phase?: string | null;
  progress?: number | null;
}

export interface ModelDownloadProgress {
  model_id?: string | null;
  downloaded_bytes?: number | null;
  total_bytes?: number | null;
  phase?: string | null;
}

export interface PhaseProgress {
  progress?: number | null;
  phase?: string | null;
}

export interface RuntimeDownloadProgress {
  phase?: string | null;
  downloaded_bytes?: number | null;
  total_bytes?: number | null;
}

export interface ScreenBounds {
  x?: number | null;
  y?: number | null;
  width?: number | null;
  height?: number | null;
}

export interface ScreenPickerLanguage {
  lang: string;
}

export interface StatusProgress {
  progress?: number | null;
  status?: string | null;
}

export interface ToolOperationProgress {
  operation_id?: string | null;
  operationId?: string | null;
  percent?: number | null;
  phase?: string | null;
}

export interface WordToPdfProgress {
  jobId?: string | null;
  job_id?: string | null;
  phase?: string | null;
  index?: number | null;
  file?: unknown | null;
  percent?: number | null;
  progress?: number | null;
  current?: number | null;
  total?: number | null;
}

export interface EventPayloads {
  "audio-extract-progress": StatusProgress;
  "clipboard-history-changed": ClipboardHistoryChanged;
  "convert-progress": ConvertProgress;
  "custom-background-import-progress": CustomBackgroundImportProgress;
  "desktop-feedback": DesktopFeedback;
  "disk-space-progress": DiskSpaceProgress;
  "excel-to-pdf-progress": ExcelToPdfProgress;
  "ffmpeg-runtime-download-progress": RuntimeDownloadProgress;
  "file-search-navigate": unknown;
  "file-search-pending": unknown;
  "file-search-settled": unknown;
  "file-search-state": unknown;
  "image-stitch-progress": JobProgress;
  "libreoffice-runtime-download-progress": RuntimeDownloadProgress;
  "local-ocr-changed": unknown;
  "local-ocr-open": unknown;
  "local-ocr-progress": unknown;
  "local-translation-changed": unknown;
  "local-translation-progress": unknown;
  "matting-model-progress": ModelDownloadProgress;
  "meeting-transcription-progress": MeetingTranscriptionProgress;
  "pdf-to-image-progress": JobProgress;
  "plovarix-autostart-changed": AutostartState;
  "plovarix-autostart-error": unknown;
  "plovarix-folder-state": unknown;
  "plovarix-folder-task": FolderTask;
  "plovarix-launcher-open": unknown;
  "screen-color-picked": unknown;
  "screen-picker-cancelled": unknown;
  "screen-picker-closed": unknown;
  "screen-picker-language": ScreenPickerLanguage;
  "screen-picker-opened": ScreenBounds;
  "screen-picker-ready": unknown;
  "screenshot-context-changed": unknown;
  "screenshot-ended": unknown;
  "screenshot-error": unknown;
  "screenshot-history-action": unknown;
  "screenshot-menu-opened": unknown;
  "screenshot-navigate": unknown;
  "screenshot-opened": unknown;
  "screenshot-preferences-changed": unknown;
  "tool-operation-progress": ToolOperationProgress;
  "transcription-model-download-progress": ModelDownloadProgress;
  "transcription-progress": PhaseProgress;
  "video-frame-progress": PhaseProgress;
  "video-gif-progress": PhaseProgress;
  "window:drag-drop": DragDrop;
  "window:focus": unknown;
  "window:resized": unknown;
  "window:scale-changed": unknown;
  "word-to-pdf-progress": WordToPdfProgress;
}

export type EventName = keyof EventPayloads;
// Events a page sends to another window.
export type PageEventName = "screen-color-picked" | "screen-picker-cancelled" | "screen-picker-closed" | "screen-picker-language" | "screen-picker-ready";

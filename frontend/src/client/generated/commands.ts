// Generated from tools/ipc-contract by generate.py; edit the table, not this file.
// Every application command: the keys a page sends, with their kinds, and the
// answer it gets. Injected values (the application, the calling window, states)
// are the native side's and never sent.

// Byte payloads: the client turns buffers and views into arrays of 0-255.
export type ByteArg = Uint8Array | ArrayBuffer | readonly number[];
// Byte answers: a JSON array of numbers, or a binary response.
export type ByteAnswer = number[] | ArrayBuffer;
// A multiplexed request: `action` chooses the operation, the other keys go with it.
export interface ActionRequest {
  action: string;
  [key: string]: unknown;
}

export interface AdvancedTaskbarResult {
  supported: boolean;
  style: AdvancedTaskbarStyle | null;
}

export interface AdvancedTaskbarStyle {
  opacity: number;
  color: string;
}

export interface AiProviderNativeMessage {
  role: string;
  content: unknown;
}

export interface AiProviderNativeRequest {
  url: string;
  apiKey: string;
  model: string;
  messages: readonly AiProviderNativeMessage[];
  maxTokens?: number | null;
  temperature?: number | null;
  timeoutMs?: number | null;
  reasoningEffort?: string | null;
  allowPrivateHttp: boolean;
  diagnostics?: boolean | null;
  requestId?: string | null;
}

export interface AudioTrackInfo {
  index: number;
  codec: string;
  language: string;
  channels: string;
}

export interface AutostartStatus {
  supported: boolean;
  enabled: boolean;
}

export interface BatteryInfo {
  name: string;
  status: string;
  status_code: number;
  charge_percent: number | null;
  estimated_run_time_min: number | null;
  design_capacity_mwh: number | null;
  full_charge_capacity_mwh: number | null;
  health_percent: number | null;
}

export interface BrightnessScreen {
  id: string;
  value: number;
  levels: number[];
}

export interface CompressImageBatchResult {
  success_count: number;
  fail_count: number;
  output_dir: string;
  errors: string[];
  original_size: number | null;
  compressed_size: number | null;
}

export interface CompressPdfResult {
  original_size: number;
  compressed_size: number;
  output_path?: string | null;
  outputPath?: string | null;
  output_dir: string;
  target_size_mb: number | null;
  target_reached: boolean | null;
  target_bytes: number | null;
  status: string;
  page_count?: number;
  pageCount?: number;
  candidate_size: number | null;
}

export interface ConvertAudioBatchResult {
  success_count: number;
  fail_count: number;
  output_dir: string;
  output_paths: string[];
  errors: string[];
}

export interface ConvertExcelToPdfResult {
  tool: string;
  successCount: number;
  failCount: number;
  outputDir: string;
  outputs: unknown[];
  errors: string[];
  warnings: string[];
  renderer: unknown;
  manifestPath: string;
}

export interface ConvertPptToPdfResult {
  tool: unknown;
  sourceName: unknown;
  inputPath: unknown;
  inputBytes: number;
  slideCount: number;
  pageCount?: number;
  page_count?: number;
  pageCountMatchesSlides: boolean;
  outputDir: unknown;
  outputPath?: unknown;
  output_path?: unknown;
  outputFile: unknown;
  outputBytes: number;
  manifestPath: unknown;
  temporary: boolean;
  warnings: string[];
}

export interface ConvertWordToPdfResult {
  jobId?: string;
  job_id?: string;
  files: unknown[];
  cancelled: boolean;
}

export interface CpuFacts {
  name: string;
  manufacturer: string;
  socket: string;
  address_width: number;
  cores: number;
  threads: number;
  max_clock_mhz: number;
  current_clock_mhz: number;
  l2_cache_kb: number;
  l3_cache_kb: number;
  virtualization_firmware_enabled: boolean;
  vm_monitor_extensions: boolean;
  slat_extensions: boolean;
}

export interface CpuMemoryFigures {
  cpu_usage_percent: number;
  memory_available_bytes: number;
  committed_bytes: number;
  commit_limit_bytes: number;
}

export interface CpuMemoryInfo {
  cpu: CpuFacts;
  memory: MemoryFacts;
  current: CpuMemoryFigures;
  providers: Record<string, string>;
}

export interface CpuMemoryLiveStats {
  cpu_usage_percent: number;
  memory_available_bytes: number;
  committed_bytes: number;
  commit_limit_bytes: number;
  providers: Record<string, string>;
}

export interface CreateImageStitchPdfSessionResult {
  session_id?: string;
  sessionId?: string;
  directory: string;
}

export interface CreatePdfToImageSessionResult {
  sessionId?: string;
  session_id?: string;
  directory: string;
}

export interface CropImageResult {
  output_path?: string;
  outputPath?: string;
  width: number;
  height: number;
  bytes: number;
  format: string;
}

export interface CustomFontEntry {
  slot: string;
  path: string;
  file_name: string;
}

export interface DecryptPvaesFileResult {
  output_path?: string;
  outputPath?: string;
  bytes: number;
}

export interface DesktopSessionFacilities {
  session: string;
  desktop: string;
  screenCapture: string;
  clipboard: string;
  globalShortcuts: string;
  captureCommand: string;
  clipboardCommand: string;
  searchCommand: string;
}

export interface DeviceGroup {
  name: string;
  manufacturer: string;
  status: string;
  count: number;
}

export interface DiskChildrenPage {
  jobId: string;
  node: DiskNode;
  breadcrumbs: DiskNode[];
  items: DiskNode[];
  total: number;
  offset: number;
  limit: number;
  tiles: DiskNode[];
  otherBytes: number;
  otherCount: number;
  zeroCount: number;
}

export interface DiskJobAccepted {
  accepted: boolean;
}

export interface DiskNode {
  id: number;
  parent: number | null;
  name: string;
  path: string;
  kind: string;
  bytes: number;
  logicalBytes: number;
  files: number;
  directories: number;
  duplicate: boolean;
  partial: boolean;
  reason: string | null;
}

export interface DiskScanIssue {
  path: string;
  reason: string;
}

export interface DiskScanSummary {
  jobId: string;
  root: DiskNode;
  files: number;
  directories: number;
  entries: number;
  hardLinks: number;
  links: number;
  skipped: number;
  issueCount: number;
  issues: DiskScanIssue[];
  cancelled: boolean;
  partial: boolean;
  limitReason: string | null;
  elapsedMs: number;
}

export interface DiskSpaceChildren {
  jobId: string;
  nodeId?: number | null;
  offset?: number | null;
  limit?: number | null;
}

export interface DiskSpaceJob {
  jobId: string;
}

export interface DiskSpaceStart {
  jobId: string;
  root: string;
}

export interface DisplayConfiguration {
  adapter_name: string;
  device_name: string;
  monitor_key: string;
  width: number;
  height: number;
  refresh_hz: number;
}

export interface DuplicateRemoval {
  group_id: string;
  keep_path: string;
  paths: readonly string[];
}

export interface Entry {
  path: string;
  new_name: string;
}

export interface ExcelToPdfOptions {
  sheetRange?: unknown | null;
  orientation?: unknown | null;
  paper?: unknown | null;
  scale?: unknown | null;
}

export interface ExportMarkdownBundleResult {
  directory: string;
  markdown_path: string;
  asset_count: number;
}

export interface ExportPdfToImagesResult {
  outputDir: string;
  outputs: PdfToImageOutput[];
  outputCount: number;
  pageCount?: number;
  page_count?: number;
  format: string;
  exportMode: string;
}

export interface ExportReplacedImageResult {
  output_path?: string;
  outputPath?: string;
  width: number;
  height: number;
  bytes: number;
  format: string;
  changed_pixels: number;
}

export interface ExportSegmentedImageResult {
  path: string;
  width: number;
  height: number;
}

export interface ExtractAudioResult {
  success: boolean;
  output_path?: string;
  outputPath?: string;
  error: string | null;
}

export interface ExtractVideoFrameResult {
  output_path?: string;
  outputPath?: string;
  timestamp_ms: number;
  format: string;
}

export interface ExtractVideoGifResult {
  output_path?: string;
  outputPath?: string;
  start_ms: number;
  end_ms: number;
  duration_ms: number;
  frame_rate: number;
  width: number;
  quality: string;
  output_size: number;
}

export interface FanInfo {
  name: string;
  status: string;
  desired_speed_rpm: number | null;
  active_cooling: boolean;
}

export interface GetCleanupDriveSpaceResult {
  drive: string;
  free_bytes: number;
  total_bytes: number;
}

export interface GetDuplicateFileProgressResult {
  stage: string;
  scanned_files: number;
  skipped: number;
  checked_files: number;
  candidate_files: number;
  read_bytes: number;
  truncated: boolean;
  limit_reason: string;
  filtered_files: number;
  visited_entries: number;
  elapsed_ms: number;
  stage_ms: unknown;
  cleanup_stage: string;
  cleanup_total: number;
  cleanup_verified: number;
  cleanup_completed: number;
  cleanup_succeeded: number;
  cleanup_failed: number;
  cleanup_bytes: number;
  cleanup_current: string;
  cleanup_elapsed_ms: number;
}

export interface GpuAdapter {
  description: string;
  vendor_id: number;
  device_id: number;
  dedicated_video_memory: number;
  shared_system_memory: number;
  flags: number;
}

export interface GpuController {
  name: string;
  video_processor: string;
  driver_version: string;
  driver_date: string;
}

export interface GpuDisplayInfo {
  gpus: GpuController[];
  monitors: GpuMonitor[];
  providers: Record<string, string>;
  dxgi_adapters: GpuAdapter[];
  display_configurations: DisplayConfiguration[];
}

export interface GpuMonitor {
  display_key: string;
  manufacturer: string;
  model: string;
  product_code: string;
  width_cm: number;
  height_cm: number;
  connection_code: number;
}

export interface HardwareOverview {
  device: OverviewDevice;
  system: OverviewSystem;
  core: OverviewCore;
  firmware: OverviewFirmware;
  battery: OverviewBattery;
  providers: Record<string, string>;
}

export interface HashFileResult {
  digests: unknown;
  processed_bytes: number;
  total_bytes: number;
}

export interface ImagePdfFrame {
  index: number;
  width: number;
  height: number;
  dpiX: number | null;
  dpiY: number | null;
}

export interface ImportCustomBackgroundResult {
  path: string;
  media_type: string;
}

export interface InspectImagePdfInputResult {
  bytes: number;
  digest: string;
  frames: ImagePdfFrame[];
  firstFrame: boolean;
}

export interface InspectImageStitchInputsResultItem {
  path: string;
  name: string;
  width: number;
  height: number;
  thumbnail_data_url: string;
  preview_data_url: string;
}

export interface InspectWordHistoryResultItem {
  sourceState: string;
  sourceHash: string | null;
  outputState: string;
  outputBytes: number;
}

export interface InspectWordZipResult {
  archivePath: string;
  archiveHash: string;
  entries: WordZipEntry[];
  skipped: number;
}

export interface InstallConfig {
  language: string;
  install_path: string;
}

export interface ListMattingModelsResultItem {
  id: string;
  display_name: string;
  note: string;
  bytes: number;
  installed: boolean;
  current: boolean;
  downloadable: boolean;
}

export interface ListTranscriptionModelsResultItem {
  id: string;
  display_name: string;
  bytes: number;
  installed: boolean;
  current: boolean;
  downloadable: boolean;
}

export interface MainboardBoard {
  manufacturer: string;
  product: string;
  version: string;
  status: string;
}

export interface MainboardChassis {
  types: number[];
  manufacturer: string;
  model: string;
}

export interface MainboardFirmware {
  manufacturer: string;
  bios_version: string;
  release_at: number | null;
  smbios_major: number;
  smbios_minor: number;
  boot_mode: string;
}

export interface MainboardFirmwareInfo {
  board: MainboardBoard;
  firmware: MainboardFirmware;
  security: MainboardSecurity;
  chassis: MainboardChassis;
  pci_devices: PciDeviceGroup[];
  providers: Record<string, string>;
}

export interface MainboardSecurity {
  secure_boot: string;
  tpm_present: boolean;
  tpm_ready: boolean;
  tpm_manufacturer: string;
  virtualization_enabled: boolean;
}

export interface MarkdownBundleAsset {
  fileName: string;
  bytes: ByteArg;
}

export interface MemoryFacts {
  total_bytes: number;
  available_bytes: number;
  slots_reported: number;
  error_correction_code: number;
  modules: MemoryModule[];
}

export interface MemoryModule {
  slot: string;
  bank: string;
  manufacturer: string;
  part_number: string;
  capacity_bytes: number;
  speed_mhz: number;
  configured_clock_mhz: number;
  smbios_memory_type: number;
}

export interface ModelDownloadResult {
  model_id: string;
  path: string;
  current: boolean;
}

export interface MoveFilesToRecycleBinResult {
  requested: number;
  moved: number;
  failed: number;
  freed_bytes: number;
  items: MoveFilesToRecycleBinResultItemsItem[];
}

export interface MoveFilesToRecycleBinResultItemsItem {
  path: string;
  ok: boolean;
  error: string | null;
}

export interface NetworkAdapter {
  name: string;
  description: string;
  status: string;
  link_speed: string;
  physical: boolean;
}

export interface NetworkDevicesInfo {
  network_adapters: NetworkAdapter[];
  bluetooth_devices: DeviceGroup[];
  audio_devices: DeviceGroup[];
  usb_devices: DeviceGroup[];
  cameras: DeviceGroup[];
  providers: Record<string, string>;
}

export interface OcrCancelRequest {
  requestId: string;
  session?: number | null;
}

export interface OcrEngineRequest {
}

export interface OcrLineAnswer {
  id: number;
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  confidence: number;
  polygon: number[][];
  words: OcrWordAnswer[];
}

export interface OcrOpenManagerRequest {
  session?: number | null;
}

export interface OcrRecognizeAnswer {
  text: string;
  lines: OcrLineAnswer[];
  width: number;
  height: number;
  rules: OcrRuleAnswer[];
  engine: string;
  lowConfidenceLines: number;
  elapsedMs: number;
}

export interface OcrRecognizeRequest {
  image: string;
  requestId: string;
  session?: number | null;
}

export interface OcrRuleAnswer {
  axis: string;
  at: number;
  from: number;
  to: number;
}

export interface OcrStatusAnswer {
  ready: boolean;
  installing: boolean;
  busy: boolean;
  progress: unknown;
  version: string;
  downloadBytes: number;
  engine: string;
  downloadable: boolean;
}

export interface OcrStatusRequest {
  session?: number | null;
}

export interface OcrWordAnswer {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  confidence: number;
}

export interface OverviewBattery {
  status: string;
}

export interface OverviewCore {
  cpu_name: string;
  cpu_cores: number;
  cpu_threads: number;
  memory_total_bytes: number;
  memory_available_bytes: number;
  gpus: OverviewGpu[];
  disks: OverviewDisk[];
  volumes: OverviewVolume[];
}

export interface OverviewDevice {
  manufacturer: string;
  model: string;
  device_type: string;
}

export interface OverviewDisk {
  model: string;
  size_bytes: number;
}

export interface OverviewFirmware {
  mainboard: string;
  bios_version: string;
  bios_release_at: number | null;
  boot_mode: string;
  secure_boot: string;
  tpm_present: boolean;
  tpm_ready: boolean;
  virtualization_enabled: boolean;
}

export interface OverviewGpu {
  name: string;
  driver_version: string;
}

export interface OverviewSystem {
  caption: string;
  version: string;
  build: string;
  architecture: string;
  install_at: number | null;
  boot_at: number | null;
}

export interface OverviewVolume {
  id: string;
  size_bytes: number;
  free_bytes: number;
}

export interface PciDeviceGroup {
  name: string;
  manufacturer: string;
  pnp_class: string;
  status: string;
  problem_code: number;
  count: number;
}

export interface PdfEncryptPermissions {
  printing?: unknown | null;
  modifying?: boolean | null;
  copying?: boolean | null;
  annotating?: boolean | null;
  fillingForms?: boolean | null;
  contentAccessibility?: boolean | null;
  documentAssembly?: boolean | null;
}

export interface PdfToImageExportRequest {
  jobId?: unknown | null;
  sessionId?: unknown | null;
  pages?: unknown | null;
  pageCount?: unknown | null;
  outputDir?: unknown | null;
  outputName?: unknown | null;
  format?: unknown | null;
  mode?: unknown | null;
  pagesPerLongImage?: unknown | null;
  jpegQuality?: unknown | null;
  backgroundRgba?: unknown | null;
}

export interface PdfToImageOutput {
  outputPath: string;
  width: number;
  height: number;
  pageNumbers: number[];
}

export interface PickerShortcut {
  value: string;
  default: string;
  enabled: boolean;
  registered: string | null;
  error: boolean;
}

export interface PowerPlan {
  name: string;
  caption: string;
  active: boolean;
}

export interface PowerSensorsInfo {
  power_plan: PowerPlan;
  batteries: BatteryInfo[];
  thermal_zones: ThermalZone[];
  fans: FanInfo[];
  providers: Record<string, string>;
}

export interface PrepareIconSourceImageResult {
  bytes: ByteAnswer;
  width: number;
  height: number;
  source_bytes: number;
}

export interface PreviewClipResult {
  media_data_url?: string;
  mediaDataUrl?: string;
  start_ms: number;
  end_ms: number;
}

export interface PreviewFrameResult {
  image_data_url: string;
  timestamp_ms: number;
}

export interface RecycleDuplicateFilesResult {
  moved_bytes: number;
  items: RecycleDuplicateFilesResultItemsItem[];
  cancelled: boolean;
  unprocessed: number;
  elapsed_ms: number;
}

export interface RecycleDuplicateFilesResultItemsItem {
  path: string;
  ok: boolean;
  error: string | null;
}

export interface RsaLegacyKeyComponents {
  n?: unknown | null;
  e?: unknown | null;
  p?: unknown | null;
  q?: unknown | null;
}

export interface RuntimeStatus {
  installed: boolean;
  path: string | null;
  bytes: number;
  source: string | null;
  version: string | null;
}

export interface ScanDuplicateFilesResult {
  scan_id: string;
  root_path: string;
  groups: ScanDuplicateFilesResultGroupsItem[];
  progress: GetDuplicateFileProgressResult;
}

export interface ScanDuplicateFilesResultGroupsItem {
  id: unknown;
  files: unknown[];
}

export interface ScanLargeFilesResult {
  scan_id: string;
  policy_version: string;
  elapsed_ms: number;
  truncated: boolean;
  root_path: string;
  min_size_bytes: number;
  mode: string;
  scanned_files: number;
  skipped_dirs: number;
  protected_dirs: number;
  protected_files: number;
  denied_dirs: number;
  drive_space: ScanLargeFilesResultDriveSpace | null;
  candidates: ScanLargeFilesResultCandidatesItem[];
  unlisted_kind: number;
  unlisted_mode: number;
  unlisted_protected: number;
}

export interface ScanLargeFilesResultCandidatesItem {
  id: string;
  path: string;
  name: string;
  extension: string;
  category: string;
  size_bytes: number;
  modified_at: number | null;
  folder_hint: string;
  risk: string;
  local_reason: string;
}

export interface ScanLargeFilesResultDriveSpace {
  drive: string;
  free_bytes: number;
  total_bytes: number;
}

export interface ScreenColorSampleResult {
  x: number;
  y: number;
  width: number;
  height: number;
  pixels: ByteAnswer;
  hex: string;
  rgb: string;
}

export interface ScreenPickerBoundsResult {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SegmentImageResult {
  path: string;
  width: number;
  height: number;
  model_id: string;
  execution_provider: string;
  used_cpu_fallback: boolean;
  source_width: number;
  source_height: number;
}

export interface StitchImagesResult {
  output_path?: string;
  outputPath?: string;
  width: number;
  height: number;
  count: number;
  format: string;
}

export interface StorageDisk {
  number: number;
  friendly_name: string;
  media_type: string;
  bus_type: string;
  size_bytes: number;
  firmware_version: string;
  partition_style: string;
  health_status: string;
  operational_status: string;
  is_system: boolean;
  is_boot: boolean;
  is_offline: boolean;
  reliability: StorageReliability;
}

export interface StorageHealthInfo {
  disks: StorageDisk[];
  volumes: StorageVolume[];
}

export interface StorageReliability {
  temperature_c: number | null;
  wear_percent: number | null;
  power_on_hours: number | null;
  read_errors_total: number | null;
  write_errors_total: number | null;
}

export interface StorageVolume {
  drive_letter: string;
  file_system: string;
  size_bytes: number;
  free_bytes: number;
  health_status: string;
}

export interface Style {
  opacity: unknown | null;
  color: unknown | null;
}

export interface SystemCleanupRunResult {
  tier: string;
  total_bytes: number;
  freed_bytes: number;
  failed_count: number;
  items: SystemCleanupRunResultItemsItem[];
}

export interface SystemCleanupRunResultItemsItem {
  rule_id: string;
  path: string;
  ok: boolean;
  freed_bytes: number;
  error: string | null;
}

export interface SystemCleanupScanResult {
  system_drive: string;
  is_admin: boolean;
  tiers: SystemCleanupScanResultTiersItem[];
}

export interface SystemCleanupScanResultTiersItem {
  tier: string;
  bytes: number;
  count: number;
  summaries: SystemCleanupScanResultTiersItemSummariesItem[];
}

export interface SystemCleanupScanResultTiersItemSummariesItem {
  rule_id: string;
  bytes: number;
  count: number;
}

export interface SystemSettingsResult {
  supported: boolean;
  volume: number | null;
  muted: boolean | null;
  mouseSpeed: number | null;
  transparency: boolean | null;
  power: unknown;
  doubleClick: number;
  wheel: number | null;
  balance: unknown;
  awake: unknown;
  displays: unknown;
  displayPreview: unknown;
}

export interface ThermalZone {
  name: string;
  source: string;
  current_c: number | null;
  critical_c: number | null;
  passive_c: number | null;
}

export interface TranscribeMediaResult {
  model_id: string;
  raw_json_path: string;
  raw_srt_path: string;
  raw_txt_path: string;
}

export interface TranscribeTeleprompterAudioResult {
  text: string;
  confidence: number | null;
  model_id: string;
}

export interface TranslateAnswer {
  session: number | null;
  results: string[];
}

export interface TranslationCancelRequest {
  requestId: string;
  session?: number | null;
}

export interface TranslationEngineRequest {
}

export interface TranslationInstallProgress {
  phase: string;
  received: number;
  total: number;
  source: string;
}

export interface TranslationInstallRequest {
  source?: string | null;
}

export interface TranslationStatusAnswer {
  ready: boolean;
  installing: boolean;
  progress: TranslationInstallProgress | null;
  targetLanguage: string;
  version: string;
  downloadBytes: number;
  downloadable: boolean;
}

export interface TranslationStatusRequest {
  session?: number | null;
}

export interface TranslationTargetRequest {
  target: string;
  session?: number | null;
}

export interface TranslationTranslateRequest {
  session?: number | null;
  texts: readonly string[];
  target: string;
  requestId: string;
}

export interface VideoInfo {
  duration: number | null;
  file_size: number;
  audio_tracks: AudioTrackInfo[];
  frame_rate: number | null;
  width: number;
  height: number;
}

export interface WordArchiveInput {
  archivePath: string;
  entryName: string;
  archiveHash: string;
}

export interface WordEncryptionInput {
  password: string;
  permissions?: PdfEncryptPermissions | null;
}

export interface WordExpectedHash {
  inputPath: string;
  sourceHash: string;
}

export interface WordHistoryRequest {
  inputPath: string;
  archive?: WordArchiveInput | null;
  sourceHash?: string | null;
  outputPath?: string | null;
  outputHash?: string | null;
  outputBytes?: number | null;
}

export interface WordWatermarkInput {
  pdfBase64: string;
  pages?: string | null;
}

export interface WordZipEntry {
  entryName: string;
  size: number;
}

export interface WritePdfToImagePageResult {
  pageNumber: number;
  path: string;
  width: number;
  height: number;
  byteLength: number;
}

export interface WriteUniqueFilePairResult {
  first_path: string;
  second_path: string;
}

export type DiskSpaceRequest =
  | ({ action: "start" } & DiskSpaceStart)
  | ({ action: "children" } & DiskSpaceChildren)
  | ({ action: "cancel" } & DiskSpaceJob)
  | ({ action: "release" } & DiskSpaceJob);

export type LocalOcrRequest =
  | ({ action: "status" } & OcrStatusRequest)
  | ({ action: "open-manager" } & OcrOpenManagerRequest)
  | ({ action: "recognize" } & OcrRecognizeRequest)
  | ({ action: "cancel" } & OcrCancelRequest)
  | ({ action: "install" } & OcrEngineRequest)
  | ({ action: "remove" } & OcrEngineRequest)
  | ({ action: "cancel-install" } & OcrEngineRequest);

export type LocalTranslationRequest =
  | ({ action: "status" } & TranslationStatusRequest)
  | ({ action: "target" } & TranslationTargetRequest)
  | ({ action: "install" } & TranslationInstallRequest)
  | ({ action: "cancel-install" } & TranslationEngineRequest)
  | ({ action: "remove" } & TranslationEngineRequest)
  | ({ action: "translate" } & TranslationTranslateRequest)
  | ({ action: "cancel" } & TranslationCancelRequest);

export interface CommandArgs {
  advanced_taskbar: { request: ActionRequest };
  append_icon_archive_chunk: { sessionId: number; bytes: ByteArg };
  append_pdf_compress_chunk: { sessionId: number; offset: number; bytes: ByteArg };
  append_pdf_enhance_chunk: { sessionId: number; bytes: ByteArg };
  append_pdf_to_word_chunk: { sessionId: string; offset: number; bytes: ByteArg };
  batch_rename_files: { entries: readonly Entry[]; preview: boolean };
  begin_icon_archive_write: { directory: string; fileName: string };
  begin_pdf_compress_write: { inputPath: string; directory: string; expectedBytes: number; targetBytes?: number | null };
  begin_pdf_enhance_write: { directory: string; fileName: string; expectedPages: number };
  begin_pdf_to_word_write: { directory: string; fileName: string; expectedBytes: number };
  cancel_convert: NoArgs;
  cancel_dependency_downloads: NoArgs;
  cancel_duplicate_file_scan: { scanId: string };
  cancel_large_file_scan: { scanId: string };
  cancel_matting_model_download: NoArgs;
  cancel_matting_segmentation: { requestId: number };
  cancel_meeting_transcription: { jobId: string };
  cancel_pdf_to_image: { jobId: string };
  cancel_private_ai_completion: { requestId: string };
  cancel_tool_operation: { operationId: string };
  cancel_video_preview: { requestId: string };
  cancel_word_to_pdf: { jobId: string };
  check_ffmpeg: NoArgs;
  check_global_shortcut: { shortcut: string };
  check_transcription_engine: NoArgs;
  clear_ai_api_key: NoArgs;
  clear_custom_background: NoArgs;
  clipboard_history: { request: ActionRequest };
  close_screen_color_picker: NoArgs;
  complete_tray_quit: { ready: boolean };
  compress_image_batch: { inputPaths: readonly string[]; outputDir: string; quality: string };
  compress_pdf: { inputPath: string; level: string; targetSizeMb?: number | null; outputDir?: string | null; targetBytes?: number | null };
  convert_audio_batch: { inputPaths: readonly string[]; outputDir: string; targetFormat: string; quality?: string | null };
  convert_excel_to_pdf: { inputPaths: readonly string[]; outputDir: string; options: ExcelToPdfOptions };
  convert_image_batch: { inputPaths: readonly string[]; outputDir: string; targetFormat: string };
  convert_ppt_to_pdf: { inputPath: string; outputDir: string; outputName?: string | null; temporary?: boolean | null };
  convert_video_batch: { inputPaths: readonly string[]; outputDir: string; targetFormat: string };
  convert_word_to_pdf: { inputPaths: readonly string[]; archiveInputs?: readonly WordArchiveInput[] | null; refreshFields?: boolean | null; watermark?: WordWatermarkInput | null; encryption?: WordEncryptionInput | null; expectedHashes?: readonly WordExpectedHash[] | null; outputDir: string; jobId: string };
  copy_sensitive_text: { text: string };
  create_image_stitch_pdf_session: NoArgs;
  create_pdf_to_image_session: NoArgs;
  crop_image: { inputPath: string; outputDir: string; outputName?: string | null; cropX: number; cropY: number; cropWidth: number; cropHeight: number; rotation: number; flipHorizontal: boolean; flipVertical: boolean; format: string; jpegQuality: number; backgroundRgba: string };
  decrypt_pdf: { inputPath: string; password: string; outputDir?: string | null };
  decrypt_pvaes_file: { inputPath: string; outputDir: string; password: string; operationId: string };
  delete_ffmpeg_runtime: NoArgs;
  delete_libreoffice_runtime: NoArgs;
  delete_matting_model: { modelId: string };
  delete_transcription_model: { modelId: string };
  desktop_session_facilities: NoArgs;
  discard_icon_archive_write: { sessionId: number };
  discard_image_stitch_pdf_session: { sessionId: string };
  discard_matting_preview: { path: string };
  discard_pdf_compress_write: { sessionId: number };
  discard_pdf_enhance_write: { sessionId: number };
  discard_pdf_to_image_session: { sessionId: string };
  discard_pdf_to_word_write: { sessionId: string };
  discard_ppt_to_image_preview: { outputDir: string; outputPath: string; manifestPath: string };
  disk_space: { request: DiskSpaceRequest };
  document_content_index: { request: unknown };
  download_ffmpeg_runtime: { source?: string | null };
  download_libreoffice_runtime: { source?: string | null };
  download_matting_model: { modelId: string; source?: string | null };
  download_transcription_model: { modelId: string; source?: string | null };
  encrypt_pdf: { inputPath: string; password: string; permissions: PdfEncryptPermissions; outputDir?: string | null };
  encrypt_pvaes_file: { inputPath: string; outputDir: string; password: string; operationId: string };
  exists_path: { path: string };
  export_markdown_bundle: { outputRoot: string; baseName: string; markdownBytes: ByteArg; assets: readonly MarkdownBundleAsset[] };
  export_pdf_to_images: { request: PdfToImageExportRequest };
  export_replaced_image: { inputPath: string; outputDir: string; outputName: string; sourceRgb: ByteArg; targetRgb: ByteArg; threshold: number; seedX: number; seedY: number; smart: boolean; softness: number; preserveLuminance: boolean; format: string; jpegQuality: number; operationId?: string | null };
  export_segmented_image: { inputPath: string; outputDir: string; fileName: string; maskBytes: ByteArg };
  extract_audio: { inputPath: string; outputDir: string; targetFormat: string; trackIndex?: number | null };
  extract_video_frame: { inputPath: string; outputDir: string; timestampMs: number; format: string };
  extract_video_gif: { inputPath: string; outputDir: string; startMs: number; endMs: number; frameRate?: number | null; width?: number | null; quality?: string | null };
  file_search: { request: unknown };
  finalize_icon_archive_write: { sessionId: number };
  finalize_pdf_compress_write: { sessionId: number };
  finalize_pdf_enhance_write: { sessionId: number };
  finalize_pdf_to_word_write: { sessionId: string };
  folder_automation: { request: unknown };
  get_autostart: NoArgs;
  get_cleanup_drive_space: { rootPath: string };
  get_cpu_memory_info: NoArgs;
  get_cpu_memory_live_stats: NoArgs;
  get_custom_background_media_url: { path: string };
  get_default_output_root: NoArgs;
  get_documents_dir: NoArgs;
  get_download_dir: NoArgs;
  get_duplicate_file_progress: { scanId: string };
  get_ffmpeg_runtime_status: NoArgs;
  get_file_size: { path: string };
  get_gpu_display_info: NoArgs;
  get_hardware_overview: NoArgs;
  get_install_config: NoArgs;
  get_install_lang: NoArgs;
  get_libreoffice_runtime_status: NoArgs;
  get_mainboard_firmware_info: NoArgs;
  get_network_devices_info: NoArgs;
  get_output_root: NoArgs;
  get_power_sensors_info: NoArgs;
  get_screen_picker_shortcut: NoArgs;
  get_storage_health_info: NoArgs;
  hash_file: { inputPath: string; algorithms: readonly string[]; hmacKey?: string | null; operationId: string };
  hide_main_window: NoArgs;
  import_custom_background: { sourcePath: string; jobId?: string | null };
  import_custom_font: { slot: string; sourcePath: string };
  inspect_image_pdf_input: { path: string };
  inspect_image_stitch_inputs: { inputPaths: readonly string[] };
  inspect_word_history: { items: readonly WordHistoryRequest[] };
  inspect_word_zip: { path: string };
  is_libreoffice_runtime_available: NoArgs;
  launcher_settings: { request: unknown };
  list_ai_provider_models: { url: string; apiKey: string; allowPrivateHttp: boolean };
  list_custom_fonts: NoArgs;
  list_matting_models: NoArgs;
  list_transcription_models: NoArgs;
  load_ai_api_key: NoArgs;
  local_ocr: { request: LocalOcrRequest };
  local_translation: { request: LocalTranslationRequest };
  log_custom_background_event: { event: string };
  move_files_to_recycle_bin: { paths: readonly string[]; scanRoot?: string | null; scanId: string };
  open_image_pdf_result: { path: string };
  open_path: { path: string };
  open_pdf_to_word_result: { path: string };
  open_recycle_bin: NoArgs;
  open_screen_color_picker: NoArgs;
  open_url: { url: string };
  prepare_icon_source_image: { path: string };
  probe_video: { inputPath: string };
  quick_screenshot: { request: unknown };
  quick_screenshot_image: { session: number };
  read_file_bytes: { path: string };
  read_file_bytes_limited: { path: string; maxBytes: number };
  read_image_pdf_page: { path: string; digest: string; index: number; maxWidth: number; maxHeight: number };
  read_pdf_to_image_source: { path: string };
  recover_batch_rename: { preview: boolean };
  recycle_duplicate_files: { scanId: string; selections: readonly DuplicateRemoval[] };
  render_video_preview_clip: { inputPath: string; startMs: number; endMs: number; requestId?: string | null };
  render_video_preview_frame: { inputPath: string; timestampMs: number; requestId?: string | null };
  request_private_ai_completion: { request: AiProviderNativeRequest };
  reset_custom_font: { slot: string };
  reveal_in_folder: { path: string };
  rsa_legacy_operation: { operation: string; input: string; key: RsaLegacyKeyComponents };
  scan_duplicate_files: { scanId: string; rootPath: string; recursive: boolean; allDrives: boolean; extensions?: readonly string[] | null };
  scan_large_files: { rootPath: string; minSizeMb?: number | null; mode?: string | null; allowSystemDriveRoot?: boolean | null; scanId: string };
  screen_color_sample: { x: number; y: number };
  screen_picker_bounds: NoArgs;
  segment_image: { inputPath: string; modelId?: string | null; previewMaxSize?: number | null; requestId: number; forceCpu?: boolean | null };
  set_autostart: { enabled: boolean };
  set_current_matting_model: { modelId: string };
  set_current_transcription_model: { modelId: string };
  set_global_shortcuts_enabled: { value: boolean };
  set_output_root: { outputDir?: string | null };
  set_screen_picker_shortcut: { shortcut?: string | null; allowConflict?: boolean | null };
  set_tray_lang: { lang: string };
  set_window_corner_radius: { radius: number; shadow?: boolean | null };
  shortcut_registration_status: NoArgs;
  start_meeting_recognition: { language: string };
  start_teleprompter_recognition: { language: string };
  stitch_images: { inputPaths: readonly string[]; outputDir: string; outputName?: string | null; mode: string; reference: string; spacingPx: number; scalePercent: number; format: string; jpegQuality: number; backgroundRgba: string; jobId?: string | null };
  stop_meeting_recognition: { sessionId: string };
  stop_teleprompter_recognition: { sessionId: string };
  store_ai_api_key: { apiKey: string };
  system_brightness: { request: ActionRequest };
  system_cleanup_is_admin: NoArgs;
  system_cleanup_relaunch_as_admin: NoArgs;
  system_cleanup_run: { tier: string };
  system_cleanup_scan: NoArgs;
  system_settings: { request: ActionRequest };
  transcribe_media: { inputPath: string; outputDir: string; language: string };
  transcribe_meeting_media: { inputPath: string; outputDir: string; language: string; jobId: string };
  transcribe_meeting_segment: { sessionId: string; samples: readonly number[] };
  transcribe_teleprompter_audio: { sessionId: string; samples: readonly number[]; prompt?: string | null };
  trim_audio: { inputPath: string; outputDir: string; startTime: number; endTime: number };
  undo_batch_rename: { preview: boolean };
  write_file_bytes: { path: string; bytes: ByteArg };
  write_file_chunk: { path: string; offset: number; bytes: ByteArg };
  write_image_stitch_pdf_page: { sessionId: string; pageNumber: number; bytes: ByteArg };
  write_pdf_to_image_page_json: { sessionId: string; fileName: string; bytes: ByteArg };
  write_unique_file_bytes: { directory: string; fileName: string; bytes: ByteArg };
  write_unique_file_pair: { directory: string; firstFileName: string; firstBytes: ByteArg; secondFileName: string; secondBytes: ByteArg };
}

export interface CommandResults {
  advanced_taskbar: AdvancedTaskbarResult;
  append_icon_archive_chunk: null;
  append_pdf_compress_chunk: null;
  append_pdf_enhance_chunk: null;
  append_pdf_to_word_chunk: null;
  batch_rename_files: number;
  begin_icon_archive_write: number;
  begin_pdf_compress_write: number;
  begin_pdf_enhance_write: number;
  begin_pdf_to_word_write: string;
  cancel_convert: null;
  cancel_dependency_downloads: null;
  cancel_duplicate_file_scan: null;
  cancel_large_file_scan: null;
  cancel_matting_model_download: null;
  cancel_matting_segmentation: null;
  cancel_meeting_transcription: boolean;
  cancel_pdf_to_image: null;
  cancel_private_ai_completion: null;
  cancel_tool_operation: null;
  cancel_video_preview: null;
  cancel_word_to_pdf: boolean;
  check_ffmpeg: boolean;
  check_global_shortcut: null;
  check_transcription_engine: boolean;
  clear_ai_api_key: null;
  clear_custom_background: null;
  clipboard_history: unknown;
  close_screen_color_picker: null;
  complete_tray_quit: null;
  compress_image_batch: CompressImageBatchResult;
  compress_pdf: CompressPdfResult;
  convert_audio_batch: ConvertAudioBatchResult;
  convert_excel_to_pdf: ConvertExcelToPdfResult;
  convert_image_batch: CompressImageBatchResult;
  convert_ppt_to_pdf: ConvertPptToPdfResult;
  convert_video_batch: CompressImageBatchResult;
  convert_word_to_pdf: ConvertWordToPdfResult;
  copy_sensitive_text: null;
  create_image_stitch_pdf_session: CreateImageStitchPdfSessionResult;
  create_pdf_to_image_session: CreatePdfToImageSessionResult;
  crop_image: CropImageResult;
  decrypt_pdf: string;
  decrypt_pvaes_file: DecryptPvaesFileResult;
  delete_ffmpeg_runtime: null;
  delete_libreoffice_runtime: null;
  delete_matting_model: null;
  delete_transcription_model: null;
  desktop_session_facilities: DesktopSessionFacilities;
  discard_icon_archive_write: null;
  discard_image_stitch_pdf_session: null;
  discard_matting_preview: null;
  discard_pdf_compress_write: null;
  discard_pdf_enhance_write: null;
  discard_pdf_to_image_session: null;
  discard_pdf_to_word_write: null;
  discard_ppt_to_image_preview: null;
  disk_space: DiskScanSummary | DiskChildrenPage | DiskJobAccepted;
  document_content_index: unknown;
  download_ffmpeg_runtime: RuntimeStatus;
  download_libreoffice_runtime: RuntimeStatus;
  download_matting_model: ModelDownloadResult;
  download_transcription_model: ModelDownloadResult;
  encrypt_pdf: string;
  encrypt_pvaes_file: DecryptPvaesFileResult;
  exists_path: boolean;
  export_markdown_bundle: ExportMarkdownBundleResult;
  export_pdf_to_images: ExportPdfToImagesResult;
  export_replaced_image: ExportReplacedImageResult;
  export_segmented_image: ExportSegmentedImageResult;
  extract_audio: ExtractAudioResult;
  extract_video_frame: ExtractVideoFrameResult;
  extract_video_gif: ExtractVideoGifResult;
  file_search: unknown;
  finalize_icon_archive_write: string;
  finalize_pdf_compress_write: string;
  finalize_pdf_enhance_write: string;
  finalize_pdf_to_word_write: string;
  folder_automation: unknown;
  get_autostart: AutostartStatus;
  get_cleanup_drive_space: GetCleanupDriveSpaceResult | null;
  get_cpu_memory_info: CpuMemoryInfo;
  get_cpu_memory_live_stats: CpuMemoryLiveStats;
  get_custom_background_media_url: string | null;
  get_default_output_root: string;
  get_documents_dir: string;
  get_download_dir: string;
  get_duplicate_file_progress: GetDuplicateFileProgressResult;
  get_ffmpeg_runtime_status: RuntimeStatus;
  get_file_size: number;
  get_gpu_display_info: GpuDisplayInfo;
  get_hardware_overview: HardwareOverview;
  get_install_config: InstallConfig;
  get_install_lang: string;
  get_libreoffice_runtime_status: RuntimeStatus;
  get_mainboard_firmware_info: MainboardFirmwareInfo;
  get_network_devices_info: NetworkDevicesInfo;
  get_output_root: string | null;
  get_power_sensors_info: PowerSensorsInfo;
  get_screen_picker_shortcut: PickerShortcut;
  get_storage_health_info: StorageHealthInfo;
  hash_file: HashFileResult;
  hide_main_window: null;
  import_custom_background: ImportCustomBackgroundResult;
  import_custom_font: CustomFontEntry;
  inspect_image_pdf_input: InspectImagePdfInputResult;
  inspect_image_stitch_inputs: InspectImageStitchInputsResultItem[];
  inspect_word_history: InspectWordHistoryResultItem[];
  inspect_word_zip: InspectWordZipResult;
  is_libreoffice_runtime_available: boolean;
  launcher_settings: unknown;
  list_ai_provider_models: string[];
  list_custom_fonts: CustomFontEntry[];
  list_matting_models: ListMattingModelsResultItem[];
  list_transcription_models: ListTranscriptionModelsResultItem[];
  load_ai_api_key: string | null;
  local_ocr: OcrStatusAnswer | null | OcrRecognizeAnswer;
  local_translation: TranslationStatusAnswer | null | TranslateAnswer;
  log_custom_background_event: null;
  move_files_to_recycle_bin: MoveFilesToRecycleBinResult;
  open_image_pdf_result: null;
  open_path: null;
  open_pdf_to_word_result: null;
  open_recycle_bin: null;
  open_screen_color_picker: null;
  open_url: null;
  prepare_icon_source_image: PrepareIconSourceImageResult;
  probe_video: VideoInfo;
  quick_screenshot: unknown;
  quick_screenshot_image: ByteAnswer;
  read_file_bytes: ByteAnswer;
  read_file_bytes_limited: ByteAnswer;
  read_image_pdf_page: ByteAnswer;
  read_pdf_to_image_source: ByteAnswer;
  recover_batch_rename: number;
  recycle_duplicate_files: RecycleDuplicateFilesResult;
  render_video_preview_clip: PreviewClipResult;
  render_video_preview_frame: PreviewFrameResult;
  request_private_ai_completion: unknown;
  reset_custom_font: null;
  reveal_in_folder: null;
  rsa_legacy_operation: string;
  scan_duplicate_files: ScanDuplicateFilesResult;
  scan_large_files: ScanLargeFilesResult;
  screen_color_sample: ScreenColorSampleResult;
  screen_picker_bounds: ScreenPickerBoundsResult;
  segment_image: SegmentImageResult;
  set_autostart: AutostartStatus;
  set_current_matting_model: null;
  set_current_transcription_model: null;
  set_global_shortcuts_enabled: boolean;
  set_output_root: null;
  set_screen_picker_shortcut: PickerShortcut;
  set_tray_lang: null;
  set_window_corner_radius: null;
  shortcut_registration_status: boolean;
  start_meeting_recognition: string;
  start_teleprompter_recognition: string;
  stitch_images: StitchImagesResult;
  stop_meeting_recognition: null;
  stop_teleprompter_recognition: null;
  store_ai_api_key: null;
  system_brightness: BrightnessScreen[];
  system_cleanup_is_admin: boolean;
  system_cleanup_relaunch_as_admin: boolean;
  system_cleanup_run: SystemCleanupRunResult;
  system_cleanup_scan: SystemCleanupScanResult;
  system_settings: SystemSettingsResult;
  transcribe_media: TranscribeMediaResult;
  transcribe_meeting_media: TranscribeMediaResult;
  transcribe_meeting_segment: string;
  transcribe_teleprompter_audio: TranscribeTeleprompterAudioResult;
  trim_audio: ExtractAudioResult;
  undo_batch_rename: number;
  write_file_bytes: null;
  write_file_chunk: null;
  write_image_stitch_pdf_page: string;
  write_pdf_to_image_page: WritePdfToImagePageResult;
  write_pdf_to_image_page_json: WritePdfToImagePageResult;
  write_unique_file_binary: string;
  write_unique_file_bytes: string;
  write_unique_file_pair: WriteUniqueFilePairResult;
}

// The commands that answer by action: their requests, and each action's answer.
export interface ActionRequests {
  disk_space: DiskSpaceRequest;
  local_ocr: LocalOcrRequest;
  local_translation: LocalTranslationRequest;
}

export interface ActionResults {
  disk_space: { start: DiskScanSummary; children: DiskChildrenPage; cancel: DiskJobAccepted; release: DiskJobAccepted };
  local_ocr: { status: OcrStatusAnswer; "open-manager": null; recognize: OcrRecognizeAnswer; cancel: null; install: OcrStatusAnswer; remove: OcrStatusAnswer; "cancel-install": null };
  local_translation: { status: TranslationStatusAnswer; target: TranslationStatusAnswer; install: TranslationStatusAnswer; "cancel-install": null; remove: TranslationStatusAnswer; translate: TranslateAnswer; cancel: null };
}

export type ActionCommand = keyof ActionRequests;

// Commands that take no argument object.
export type NoArgs = Record<string, never>;
// Commands that take the raw request: bytes as the body, metadata in headers.
export type RawBodyCommand = "write_pdf_to_image_page" | "write_unique_file_binary";
export type CommandName = keyof CommandArgs;

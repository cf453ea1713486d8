// Generated from tools/ipc-contract by generate.py; edit the table, not this file.
// Readers of the commands' answers: each holds an answer against the table and
// hands it back typed, or throws an AnswerShapeError naming where it differs.
// Keys the table does not list are let through untouched.
import type * as C from "./commands";
import { anything, boolean, bytes, fields, integer, list, map, nothing, number, optional, string, unsigned, type Check } from "../shape";

// Marks the helpers as used when a table has no answer of their kind.
void [anything, boolean, bytes, integer, list, map, nothing, number, optional, string, unsigned];

function checkAdvancedTaskbarResult(value: unknown, at: string): void {
  fields(value, at, [["supported", boolean], ["style", optional(checkAdvancedTaskbarStyle)]]);
}
export function readAdvancedTaskbarResult(value: unknown, at = "AdvancedTaskbarResult"): C.AdvancedTaskbarResult {
  checkAdvancedTaskbarResult(value, at);
  return value as C.AdvancedTaskbarResult;
}

function checkAdvancedTaskbarStyle(value: unknown, at: string): void {
  fields(value, at, [["opacity", unsigned], ["color", string]]);
}
export function readAdvancedTaskbarStyle(value: unknown, at = "AdvancedTaskbarStyle"): C.AdvancedTaskbarStyle {
  checkAdvancedTaskbarStyle(value, at);
  return value as C.AdvancedTaskbarStyle;
}

function checkAudioTrackInfo(value: unknown, at: string): void {
  fields(value, at, [["index", unsigned], ["codec", string], ["language", string], ["channels", string]]);
}
export function readAudioTrackInfo(value: unknown, at = "AudioTrackInfo"): C.AudioTrackInfo {
  checkAudioTrackInfo(value, at);
  return value as C.AudioTrackInfo;
}

function checkAutostartStatus(value: unknown, at: string): void {
  fields(value, at, [["supported", boolean], ["enabled", boolean]]);
}
export function readAutostartStatus(value: unknown, at = "AutostartStatus"): C.AutostartStatus {
  checkAutostartStatus(value, at);
  return value as C.AutostartStatus;
}

function checkBatteryInfo(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["status", string], ["status_code", integer], ["charge_percent", optional(integer)], ["estimated_run_time_min", optional(integer)], ["design_capacity_mwh", optional(integer)], ["full_charge_capacity_mwh", optional(integer)], ["health_percent", optional(integer)]]);
}
export function readBatteryInfo(value: unknown, at = "BatteryInfo"): C.BatteryInfo {
  checkBatteryInfo(value, at);
  return value as C.BatteryInfo;
}

function checkBrightnessScreen(value: unknown, at: string): void {
  fields(value, at, [["id", string], ["value", integer], ["levels", list(integer)]]);
}
export function readBrightnessScreen(value: unknown, at = "BrightnessScreen"): C.BrightnessScreen {
  checkBrightnessScreen(value, at);
  return value as C.BrightnessScreen;
}

function checkCompressImageBatchResult(value: unknown, at: string): void {
  fields(value, at, [["success_count", unsigned], ["fail_count", unsigned], ["output_dir", string], ["errors", list(string)], ["original_size", optional(unsigned)], ["compressed_size", optional(unsigned)]]);
}
export function readCompressImageBatchResult(value: unknown, at = "CompressImageBatchResult"): C.CompressImageBatchResult {
  checkCompressImageBatchResult(value, at);
  return value as C.CompressImageBatchResult;
}

function checkCompressPdfResult(value: unknown, at: string): void {
  fields(value, at, [["original_size", unsigned], ["compressed_size", unsigned], ["output_path", optional(optional(string)), true], ["outputPath", optional(optional(string)), true], ["output_dir", string], ["target_size_mb", optional(unsigned)], ["target_reached", optional(boolean)], ["target_bytes", optional(unsigned)], ["status", string], ["page_count", optional(unsigned), true], ["pageCount", optional(unsigned), true], ["candidate_size", optional(unsigned)]]);
}
export function readCompressPdfResult(value: unknown, at = "CompressPdfResult"): C.CompressPdfResult {
  checkCompressPdfResult(value, at);
  return value as C.CompressPdfResult;
}

function checkConvertAudioBatchResult(value: unknown, at: string): void {
  fields(value, at, [["success_count", unsigned], ["fail_count", unsigned], ["output_dir", string], ["output_paths", list(string)], ["errors", list(string)]]);
}
export function readConvertAudioBatchResult(value: unknown, at = "ConvertAudioBatchResult"): C.ConvertAudioBatchResult {
  checkConvertAudioBatchResult(value, at);
  return value as C.ConvertAudioBatchResult;
}

function checkConvertExcelToPdfResult(value: unknown, at: string): void {
  fields(value, at, [["tool", string], ["successCount", unsigned], ["failCount", unsigned], ["outputDir", string], ["outputs", list(anything)], ["errors", list(string)], ["warnings", list(string)], ["renderer", anything], ["manifestPath", string]]);
}
export function readConvertExcelToPdfResult(value: unknown, at = "ConvertExcelToPdfResult"): C.ConvertExcelToPdfResult {
  checkConvertExcelToPdfResult(value, at);
  return value as C.ConvertExcelToPdfResult;
}

function checkConvertPptToPdfResult(value: unknown, at: string): void {
  fields(value, at, [["tool", anything], ["sourceName", anything], ["inputPath", anything], ["inputBytes", unsigned], ["slideCount", unsigned], ["pageCount", optional(unsigned), true], ["page_count", optional(unsigned), true], ["pageCountMatchesSlides", boolean], ["outputDir", anything], ["outputPath", optional(anything), true], ["output_path", optional(anything), true], ["outputFile", anything], ["outputBytes", unsigned], ["manifestPath", anything], ["temporary", boolean], ["warnings", list(string)]]);
}
export function readConvertPptToPdfResult(value: unknown, at = "ConvertPptToPdfResult"): C.ConvertPptToPdfResult {
  checkConvertPptToPdfResult(value, at);
  return value as C.ConvertPptToPdfResult;
}

function checkConvertWordToPdfResult(value: unknown, at: string): void {
  fields(value, at, [["jobId", optional(string), true], ["job_id", optional(string), true], ["files", list(anything)], ["cancelled", boolean]]);
}
export function readConvertWordToPdfResult(value: unknown, at = "ConvertWordToPdfResult"): C.ConvertWordToPdfResult {
  checkConvertWordToPdfResult(value, at);
  return value as C.ConvertWordToPdfResult;
}

function checkCpuFacts(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["manufacturer", string], ["socket", string], ["address_width", unsigned], ["cores", unsigned], ["threads", unsigned], ["max_clock_mhz", unsigned], ["current_clock_mhz", unsigned], ["l2_cache_kb", unsigned], ["l3_cache_kb", unsigned], ["virtualization_firmware_enabled", boolean], ["vm_monitor_extensions", boolean], ["slat_extensions", boolean]]);
}
export function readCpuFacts(value: unknown, at = "CpuFacts"): C.CpuFacts {
  checkCpuFacts(value, at);
  return value as C.CpuFacts;
}

function checkCpuMemoryFigures(value: unknown, at: string): void {
  fields(value, at, [["cpu_usage_percent", unsigned], ["memory_available_bytes", unsigned], ["committed_bytes", unsigned], ["commit_limit_bytes", unsigned]]);
}
export function readCpuMemoryFigures(value: unknown, at = "CpuMemoryFigures"): C.CpuMemoryFigures {
  checkCpuMemoryFigures(value, at);
  return value as C.CpuMemoryFigures;
}

function checkCpuMemoryInfo(value: unknown, at: string): void {
  fields(value, at, [["cpu", checkCpuFacts], ["memory", checkMemoryFacts], ["current", checkCpuMemoryFigures], ["providers", map(string)]]);
}
export function readCpuMemoryInfo(value: unknown, at = "CpuMemoryInfo"): C.CpuMemoryInfo {
  checkCpuMemoryInfo(value, at);
  return value as C.CpuMemoryInfo;
}

function checkCpuMemoryLiveStats(value: unknown, at: string): void {
  fields(value, at, [["cpu_usage_percent", unsigned], ["memory_available_bytes", unsigned], ["committed_bytes", unsigned], ["commit_limit_bytes", unsigned], ["providers", map(string)]]);
}
export function readCpuMemoryLiveStats(value: unknown, at = "CpuMemoryLiveStats"): C.CpuMemoryLiveStats {
  checkCpuMemoryLiveStats(value, at);
  return value as C.CpuMemoryLiveStats;
}

function checkCreateImageStitchPdfSessionResult(value: unknown, at: string): void {
  fields(value, at, [["session_id", optional(string), true], ["sessionId", optional(string), true], ["directory", string]]);
}
export function readCreateImageStitchPdfSessionResult(value: unknown, at = "CreateImageStitchPdfSessionResult"): C.CreateImageStitchPdfSessionResult {
  checkCreateImageStitchPdfSessionResult(value, at);
  return value as C.CreateImageStitchPdfSessionResult;
}

function checkCreatePdfToImageSessionResult(value: unknown, at: string): void {
  fields(value, at, [["sessionId", optional(string), true], ["session_id", optional(string), true], ["directory", string]]);
}
export function readCreatePdfToImageSessionResult(value: unknown, at = "CreatePdfToImageSessionResult"): C.CreatePdfToImageSessionResult {
  checkCreatePdfToImageSessionResult(value, at);
  return value as C.CreatePdfToImageSessionResult;
}

function checkCropImageResult(value: unknown, at: string): void {
  fields(value, at, [["output_path", optional(string), true], ["outputPath", optional(string), true], ["width", unsigned], ["height", unsigned], ["bytes", unsigned], ["format", string]]);
}
export function readCropImageResult(value: unknown, at = "CropImageResult"): C.CropImageResult {
  checkCropImageResult(value, at);
  return value as C.CropImageResult;
}

function checkCustomFontEntry(value: unknown, at: string): void {
  fields(value, at, [["slot", string], ["path", string], ["file_name", string]]);
}
export function readCustomFontEntry(value: unknown, at = "CustomFontEntry"): C.CustomFontEntry {
  checkCustomFontEntry(value, at);
  return value as C.CustomFontEntry;
}

function checkDecryptPvaesFileResult(value: unknown, at: string): void {
  fields(value, at, [["output_path", optional(string), true], ["outputPath", optional(string), true], ["bytes", unsigned]]);
}
export function readDecryptPvaesFileResult(value: unknown, at = "DecryptPvaesFileResult"): C.DecryptPvaesFileResult {
  checkDecryptPvaesFileResult(value, at);
  return value as C.DecryptPvaesFileResult;
}

function checkDesktopSessionFacilities(value: unknown, at: string): void {
  fields(value, at, [["session", string], ["desktop", string], ["screenCapture", string], ["clipboard", string], ["globalShortcuts", string], ["captureCommand", string], ["clipboardCommand", string], ["searchCommand", string]]);
}
export function readDesktopSessionFacilities(value: unknown, at = "DesktopSessionFacilities"): C.DesktopSessionFacilities {
  checkDesktopSessionFacilities(value, at);
  return value as C.DesktopSessionFacilities;
}

function checkDeviceGroup(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["manufacturer", string], ["status", string], ["count", unsigned]]);
}
export function readDeviceGroup(value: unknown, at = "DeviceGroup"): C.DeviceGroup {
  checkDeviceGroup(value, at);
  return value as C.DeviceGroup;
}

function checkDiskChildrenPage(value: unknown, at: string): void {
  fields(value, at, [["jobId", string], ["node", checkDiskNode], ["breadcrumbs", list(checkDiskNode)], ["items", list(checkDiskNode)], ["total", unsigned], ["offset", unsigned], ["limit", unsigned], ["tiles", list(checkDiskNode)], ["otherBytes", unsigned], ["otherCount", unsigned], ["zeroCount", unsigned]]);
}
export function readDiskChildrenPage(value: unknown, at = "DiskChildrenPage"): C.DiskChildrenPage {
  checkDiskChildrenPage(value, at);
  return value as C.DiskChildrenPage;
}

function checkDiskJobAccepted(value: unknown, at: string): void {
  fields(value, at, [["accepted", boolean]]);
}
export function readDiskJobAccepted(value: unknown, at = "DiskJobAccepted"): C.DiskJobAccepted {
  checkDiskJobAccepted(value, at);
  return value as C.DiskJobAccepted;
}

function checkDiskNode(value: unknown, at: string): void {
  fields(value, at, [["id", unsigned], ["parent", optional(unsigned)], ["name", string], ["path", string], ["kind", string], ["bytes", unsigned], ["logicalBytes", unsigned], ["files", unsigned], ["directories", unsigned], ["duplicate", boolean], ["partial", boolean], ["reason", optional(string)]]);
}
export function readDiskNode(value: unknown, at = "DiskNode"): C.DiskNode {
  checkDiskNode(value, at);
  return value as C.DiskNode;
}

function checkDiskScanIssue(value: unknown, at: string): void {
  fields(value, at, [["path", string], ["reason", string]]);
}
export function readDiskScanIssue(value: unknown, at = "DiskScanIssue"): C.DiskScanIssue {
  checkDiskScanIssue(value, at);
  return value as C.DiskScanIssue;
}

function checkDiskScanSummary(value: unknown, at: string): void {
  fields(value, at, [["jobId", string], ["root", checkDiskNode], ["files", unsigned], ["directories", unsigned], ["entries", unsigned], ["hardLinks", unsigned], ["links", unsigned], ["skipped", unsigned], ["issueCount", unsigned], ["issues", list(checkDiskScanIssue)], ["cancelled", boolean], ["partial", boolean], ["limitReason", optional(string)], ["elapsedMs", unsigned]]);
}
export function readDiskScanSummary(value: unknown, at = "DiskScanSummary"): C.DiskScanSummary {
  checkDiskScanSummary(value, at);
  return value as C.DiskScanSummary;
}

function checkDisplayConfiguration(value: unknown, at: string): void {
  fields(value, at, [["adapter_name", string], ["device_name", string], ["monitor_key", string], ["width", unsigned], ["height", unsigned], ["refresh_hz", unsigned]]);
}
export function readDisplayConfiguration(value: unknown, at = "DisplayConfiguration"): C.DisplayConfiguration {
  checkDisplayConfiguration(value, at);
  return value as C.DisplayConfiguration;
}

function checkExportMarkdownBundleResult(value: unknown, at: string): void {
  fields(value, at, [["directory", string], ["markdown_path", string], ["asset_count", unsigned]]);
}
export function readExportMarkdownBundleResult(value: unknown, at = "ExportMarkdownBundleResult"): C.ExportMarkdownBundleResult {
  checkExportMarkdownBundleResult(value, at);
  return value as C.ExportMarkdownBundleResult;
}

function checkExportPdfToImagesResult(value: unknown, at: string): void {
  fields(value, at, [["outputDir", string], ["outputs", list(checkPdfToImageOutput)], ["outputCount", unsigned], ["pageCount", optional(unsigned), true], ["page_count", optional(unsigned), true], ["format", string], ["exportMode", string]]);
}
export function readExportPdfToImagesResult(value: unknown, at = "ExportPdfToImagesResult"): C.ExportPdfToImagesResult {
  checkExportPdfToImagesResult(value, at);
  return value as C.ExportPdfToImagesResult;
}

function checkExportReplacedImageResult(value: unknown, at: string): void {
  fields(value, at, [["output_path", optional(string), true], ["outputPath", optional(string), true], ["width", unsigned], ["height", unsigned], ["bytes", unsigned], ["format", string], ["changed_pixels", unsigned]]);
}
export function readExportReplacedImageResult(value: unknown, at = "ExportReplacedImageResult"): C.ExportReplacedImageResult {
  checkExportReplacedImageResult(value, at);
  return value as C.ExportReplacedImageResult;
}

function checkExportSegmentedImageResult(value: unknown, at: string): void {
  fields(value, at, [["path", string], ["width", unsigned], ["height", unsigned]]);
}
export function readExportSegmentedImageResult(value: unknown, at = "ExportSegmentedImageResult"): C.ExportSegmentedImageResult {
  checkExportSegmentedImageResult(value, at);
  return value as C.ExportSegmentedImageResult;
}

function checkExtractAudioResult(value: unknown, at: string): void {
  fields(value, at, [["success", boolean], ["output_path", optional(string), true], ["outputPath", optional(string), true], ["error", optional(string)]]);
}
export function readExtractAudioResult(value: unknown, at = "ExtractAudioResult"): C.ExtractAudioResult {
  checkExtractAudioResult(value, at);
  return value as C.ExtractAudioResult;
}

function checkExtractVideoFrameResult(value: unknown, at: string): void {
  fields(value, at, [["output_path", optional(string), true], ["outputPath", optional(string), true], ["timestamp_ms", unsigned], ["format", string]]);
}
export function readExtractVideoFrameResult(value: unknown, at = "ExtractVideoFrameResult"): C.ExtractVideoFrameResult {
  checkExtractVideoFrameResult(value, at);
  return value as C.ExtractVideoFrameResult;
}

function checkExtractVideoGifResult(value: unknown, at: string): void {
  fields(value, at, [["output_path", optional(string), true], ["outputPath", optional(string), true], ["start_ms", unsigned], ["end_ms", unsigned], ["duration_ms", unsigned], ["frame_rate", unsigned], ["width", unsigned], ["quality", string], ["output_size", unsigned]]);
}
export function readExtractVideoGifResult(value: unknown, at = "ExtractVideoGifResult"): C.ExtractVideoGifResult {
  checkExtractVideoGifResult(value, at);
  return value as C.ExtractVideoGifResult;
}

function checkFanInfo(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["status", string], ["desired_speed_rpm", optional(integer)], ["active_cooling", boolean]]);
}
export function readFanInfo(value: unknown, at = "FanInfo"): C.FanInfo {
  checkFanInfo(value, at);
  return value as C.FanInfo;
}

function checkGetCleanupDriveSpaceResult(value: unknown, at: string): void {
  fields(value, at, [["drive", string], ["free_bytes", unsigned], ["total_bytes", unsigned]]);
}
export function readGetCleanupDriveSpaceResult(value: unknown, at = "GetCleanupDriveSpaceResult"): C.GetCleanupDriveSpaceResult {
  checkGetCleanupDriveSpaceResult(value, at);
  return value as C.GetCleanupDriveSpaceResult;
}

function checkGetDuplicateFileProgressResult(value: unknown, at: string): void {
  fields(value, at, [["stage", string], ["scanned_files", unsigned], ["skipped", unsigned], ["checked_files", unsigned], ["candidate_files", unsigned], ["read_bytes", unsigned], ["truncated", boolean], ["limit_reason", string], ["filtered_files", unsigned], ["visited_entries", unsigned], ["elapsed_ms", unsigned], ["stage_ms", anything], ["cleanup_stage", string], ["cleanup_total", unsigned], ["cleanup_verified", unsigned], ["cleanup_completed", unsigned], ["cleanup_succeeded", unsigned], ["cleanup_failed", unsigned], ["cleanup_bytes", unsigned], ["cleanup_current", string], ["cleanup_elapsed_ms", unsigned]]);
}
export function readGetDuplicateFileProgressResult(value: unknown, at = "GetDuplicateFileProgressResult"): C.GetDuplicateFileProgressResult {
  checkGetDuplicateFileProgressResult(value, at);
  return value as C.GetDuplicateFileProgressResult;
}

function checkGpuAdapter(value: unknown, at: string): void {
  fields(value, at, [["description", string], ["vendor_id", unsigned], ["device_id", unsigned], ["dedicated_video_memory", unsigned], ["shared_system_memory", unsigned], ["flags", unsigned]]);
}
export function readGpuAdapter(value: unknown, at = "GpuAdapter"): C.GpuAdapter {
  checkGpuAdapter(value, at);
  return value as C.GpuAdapter;
}

function checkGpuController(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["video_processor", string], ["driver_version", string], ["driver_date", string]]);
}
export function readGpuController(value: unknown, at = "GpuController"): C.GpuController {
  checkGpuController(value, at);
  return value as C.GpuController;
}

function checkGpuDisplayInfo(value: unknown, at: string): void {
  fields(value, at, [["gpus", list(checkGpuController)], ["monitors", list(checkGpuMonitor)], ["providers", map(string)], ["dxgi_adapters", list(checkGpuAdapter)], ["display_configurations", list(checkDisplayConfiguration)]]);
}
export function readGpuDisplayInfo(value: unknown, at = "GpuDisplayInfo"): C.GpuDisplayInfo {
  checkGpuDisplayInfo(value, at);
  return value as C.GpuDisplayInfo;
}

function checkGpuMonitor(value: unknown, at: string): void {
  fields(value, at, [["display_key", string], ["manufacturer", string], ["model", string], ["product_code", string], ["width_cm", unsigned], ["height_cm", unsigned], ["connection_code", integer]]);
}
export function readGpuMonitor(value: unknown, at = "GpuMonitor"): C.GpuMonitor {
  checkGpuMonitor(value, at);
  return value as C.GpuMonitor;
}

function checkHardwareOverview(value: unknown, at: string): void {
  fields(value, at, [["device", checkOverviewDevice], ["system", checkOverviewSystem], ["core", checkOverviewCore], ["firmware", checkOverviewFirmware], ["battery", checkOverviewBattery], ["providers", map(string)]]);
}
export function readHardwareOverview(value: unknown, at = "HardwareOverview"): C.HardwareOverview {
  checkHardwareOverview(value, at);
  return value as C.HardwareOverview;
}

function checkHashFileResult(value: unknown, at: string): void {
  fields(value, at, [["digests", anything], ["processed_bytes", unsigned], ["total_bytes", unsigned]]);
}
export function readHashFileResult(value: unknown, at = "HashFileResult"): C.HashFileResult {
  checkHashFileResult(value, at);
  return value as C.HashFileResult;
}

function checkImagePdfFrame(value: unknown, at: string): void {
  fields(value, at, [["index", unsigned], ["width", unsigned], ["height", unsigned], ["dpiX", optional(number)], ["dpiY", optional(number)]]);
}
export function readImagePdfFrame(value: unknown, at = "ImagePdfFrame"): C.ImagePdfFrame {
  checkImagePdfFrame(value, at);
  return value as C.ImagePdfFrame;
}

function checkImportCustomBackgroundResult(value: unknown, at: string): void {
  fields(value, at, [["path", string], ["media_type", string]]);
}
export function readImportCustomBackgroundResult(value: unknown, at = "ImportCustomBackgroundResult"): C.ImportCustomBackgroundResult {
  checkImportCustomBackgroundResult(value, at);
  return value as C.ImportCustomBackgroundResult;
}

function checkInspectImagePdfInputResult(value: unknown, at: string): void {
  fields(value, at, [["bytes", unsigned], ["digest", string], ["frames", list(checkImagePdfFrame)], ["firstFrame", boolean]]);
}
export function readInspectImagePdfInputResult(value: unknown, at = "InspectImagePdfInputResult"): C.InspectImagePdfInputResult {
  checkInspectImagePdfInputResult(value, at);
  return value as C.InspectImagePdfInputResult;
}

function checkInspectImageStitchInputsResultItem(value: unknown, at: string): void {
  fields(value, at, [["path", string], ["name", string], ["width", unsigned], ["height", unsigned], ["thumbnail_data_url", string], ["preview_data_url", string]]);
}
export function readInspectImageStitchInputsResultItem(value: unknown, at = "InspectImageStitchInputsResultItem"): C.InspectImageStitchInputsResultItem {
  checkInspectImageStitchInputsResultItem(value, at);
  return value as C.InspectImageStitchInputsResultItem;
}

function checkInspectWordHistoryResultItem(value: unknown, at: string): void {
  fields(value, at, [["sourceState", string], ["sourceHash", optional(string)], ["outputState", string], ["outputBytes", unsigned]]);
}
export function readInspectWordHistoryResultItem(value: unknown, at = "InspectWordHistoryResultItem"): C.InspectWordHistoryResultItem {
  checkInspectWordHistoryResultItem(value, at);
  return value as C.InspectWordHistoryResultItem;
}

function checkInspectWordZipResult(value: unknown, at: string): void {
  fields(value, at, [["archivePath", string], ["archiveHash", string], ["entries", list(checkWordZipEntry)], ["skipped", unsigned]]);
}
export function readInspectWordZipResult(value: unknown, at = "InspectWordZipResult"): C.InspectWordZipResult {
  checkInspectWordZipResult(value, at);
  return value as C.InspectWordZipResult;
}

function checkInstallConfig(value: unknown, at: string): void {
  fields(value, at, [["language", string], ["install_path", string]]);
}
export function readInstallConfig(value: unknown, at = "InstallConfig"): C.InstallConfig {
  checkInstallConfig(value, at);
  return value as C.InstallConfig;
}

function checkListMattingModelsResultItem(value: unknown, at: string): void {
  fields(value, at, [["id", string], ["display_name", string], ["note", string], ["bytes", unsigned], ["installed", boolean], ["current", boolean], ["downloadable", boolean]]);
}
export function readListMattingModelsResultItem(value: unknown, at = "ListMattingModelsResultItem"): C.ListMattingModelsResultItem {
  checkListMattingModelsResultItem(value, at);
  return value as C.ListMattingModelsResultItem;
}

function checkListTranscriptionModelsResultItem(value: unknown, at: string): void {
  fields(value, at, [["id", string], ["display_name", string], ["bytes", unsigned], ["installed", boolean], ["current", boolean], ["downloadable", boolean]]);
}
export function readListTranscriptionModelsResultItem(value: unknown, at = "ListTranscriptionModelsResultItem"): C.ListTranscriptionModelsResultItem {
  checkListTranscriptionModelsResultItem(value, at);
  return value as C.ListTranscriptionModelsResultItem;
}

function checkMainboardBoard(value: unknown, at: string): void {
  fields(value, at, [["manufacturer", string], ["product", string], ["version", string], ["status", string]]);
}
export function readMainboardBoard(value: unknown, at = "MainboardBoard"): C.MainboardBoard {
  checkMainboardBoard(value, at);
  return value as C.MainboardBoard;
}

function checkMainboardChassis(value: unknown, at: string): void {
  fields(value, at, [["types", list(unsigned)], ["manufacturer", string], ["model", string]]);
}
export function readMainboardChassis(value: unknown, at = "MainboardChassis"): C.MainboardChassis {
  checkMainboardChassis(value, at);
  return value as C.MainboardChassis;
}

function checkMainboardFirmware(value: unknown, at: string): void {
  fields(value, at, [["manufacturer", string], ["bios_version", string], ["release_at", optional(integer)], ["smbios_major", unsigned], ["smbios_minor", unsigned], ["boot_mode", string]]);
}
export function readMainboardFirmware(value: unknown, at = "MainboardFirmware"): C.MainboardFirmware {
  checkMainboardFirmware(value, at);
  return value as C.MainboardFirmware;
}

function checkMainboardFirmwareInfo(value: unknown, at: string): void {
  fields(value, at, [["board", checkMainboardBoard], ["firmware", checkMainboardFirmware], ["security", checkMainboardSecurity], ["chassis", checkMainboardChassis], ["pci_devices", list(checkPciDeviceGroup)], ["providers", map(string)]]);
}
export function readMainboardFirmwareInfo(value: unknown, at = "MainboardFirmwareInfo"): C.MainboardFirmwareInfo {
  checkMainboardFirmwareInfo(value, at);
  return value as C.MainboardFirmwareInfo;
}

function checkMainboardSecurity(value: unknown, at: string): void {
  fields(value, at, [["secure_boot", string], ["tpm_present", boolean], ["tpm_ready", boolean], ["tpm_manufacturer", string], ["virtualization_enabled", boolean]]);
}
export function readMainboardSecurity(value: unknown, at = "MainboardSecurity"): C.MainboardSecurity {
  checkMainboardSecurity(value, at);
  return value as C.MainboardSecurity;
}

function checkMemoryFacts(value: unknown, at: string): void {
  fields(value, at, [["total_bytes", unsigned], ["available_bytes", unsigned], ["slots_reported", unsigned], ["error_correction_code", unsigned], ["modules", list(checkMemoryModule)]]);
}
export function readMemoryFacts(value: unknown, at = "MemoryFacts"): C.MemoryFacts {
  checkMemoryFacts(value, at);
  return value as C.MemoryFacts;
}

function checkMemoryModule(value: unknown, at: string): void {
  fields(value, at, [["slot", string], ["bank", string], ["manufacturer", string], ["part_number", string], ["capacity_bytes", unsigned], ["speed_mhz", unsigned], ["configured_clock_mhz", unsigned], ["smbios_memory_type", unsigned]]);
}
export function readMemoryModule(value: unknown, at = "MemoryModule"): C.MemoryModule {
  checkMemoryModule(value, at);
  return value as C.MemoryModule;
}

function checkModelDownloadResult(value: unknown, at: string): void {
  fields(value, at, [["model_id", string], ["path", string], ["current", boolean]]);
}
export function readModelDownloadResult(value: unknown, at = "ModelDownloadResult"): C.ModelDownloadResult {
  checkModelDownloadResult(value, at);
  return value as C.ModelDownloadResult;
}

function checkMoveFilesToRecycleBinResult(value: unknown, at: string): void {
  fields(value, at, [["requested", unsigned], ["moved", unsigned], ["failed", unsigned], ["freed_bytes", unsigned], ["items", list(checkMoveFilesToRecycleBinResultItemsItem)]]);
}
export function readMoveFilesToRecycleBinResult(value: unknown, at = "MoveFilesToRecycleBinResult"): C.MoveFilesToRecycleBinResult {
  checkMoveFilesToRecycleBinResult(value, at);
  return value as C.MoveFilesToRecycleBinResult;
}

function checkMoveFilesToRecycleBinResultItemsItem(value: unknown, at: string): void {
  fields(value, at, [["path", string], ["ok", boolean], ["error", optional(string)]]);
}
export function readMoveFilesToRecycleBinResultItemsItem(value: unknown, at = "MoveFilesToRecycleBinResultItemsItem"): C.MoveFilesToRecycleBinResultItemsItem {
  checkMoveFilesToRecycleBinResultItemsItem(value, at);
  return value as C.MoveFilesToRecycleBinResultItemsItem;
}

function checkNetworkAdapter(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["description", string], ["status", string], ["link_speed", string], ["physical", boolean]]);
}
export function readNetworkAdapter(value: unknown, at = "NetworkAdapter"): C.NetworkAdapter {
  checkNetworkAdapter(value, at);
  return value as C.NetworkAdapter;
}

function checkNetworkDevicesInfo(value: unknown, at: string): void {
  fields(value, at, [["network_adapters", list(checkNetworkAdapter)], ["bluetooth_devices", list(checkDeviceGroup)], ["audio_devices", list(checkDeviceGroup)], ["usb_devices", list(checkDeviceGroup)], ["cameras", list(checkDeviceGroup)], ["providers", map(string)]]);
}
export function readNetworkDevicesInfo(value: unknown, at = "NetworkDevicesInfo"): C.NetworkDevicesInfo {
  checkNetworkDevicesInfo(value, at);
  return value as C.NetworkDevicesInfo;
}

function checkOcrLineAnswer(value: unknown, at: string): void {
  fields(value, at, [["id", unsigned], ["text", string], ["x", number], ["y", number], ["width", number], ["height", number], ["confidence", number], ["polygon", list(list(number))], ["words", list(checkOcrWordAnswer)]]);
}
export function readOcrLineAnswer(value: unknown, at = "OcrLineAnswer"): C.OcrLineAnswer {
  checkOcrLineAnswer(value, at);
  return value as C.OcrLineAnswer;
}

function checkOcrRecognizeAnswer(value: unknown, at: string): void {
  fields(value, at, [["text", string], ["lines", list(checkOcrLineAnswer)], ["width", unsigned], ["height", unsigned], ["rules", list(checkOcrRuleAnswer)], ["engine", string], ["lowConfidenceLines", unsigned], ["elapsedMs", unsigned]]);
}
export function readOcrRecognizeAnswer(value: unknown, at = "OcrRecognizeAnswer"): C.OcrRecognizeAnswer {
  checkOcrRecognizeAnswer(value, at);
  return value as C.OcrRecognizeAnswer;
}

function checkOcrRuleAnswer(value: unknown, at: string): void {
  fields(value, at, [["axis", string], ["at", number], ["from", number], ["to", number]]);
}
export function readOcrRuleAnswer(value: unknown, at = "OcrRuleAnswer"): C.OcrRuleAnswer {
  checkOcrRuleAnswer(value, at);
  return value as C.OcrRuleAnswer;
}

function checkOcrStatusAnswer(value: unknown, at: string): void {
  fields(value, at, [["ready", boolean], ["installing", boolean], ["busy", boolean], ["progress", anything], ["version", string], ["downloadBytes", unsigned], ["engine", string], ["downloadable", boolean]]);
}
export function readOcrStatusAnswer(value: unknown, at = "OcrStatusAnswer"): C.OcrStatusAnswer {
  checkOcrStatusAnswer(value, at);
  return value as C.OcrStatusAnswer;
}

function checkOcrWordAnswer(value: unknown, at: string): void {
  fields(value, at, [["text", string], ["x", number], ["y", number], ["width", number], ["height", number], ["confidence", number]]);
}
export function readOcrWordAnswer(value: unknown, at = "OcrWordAnswer"): C.OcrWordAnswer {
  checkOcrWordAnswer(value, at);
  return value as C.OcrWordAnswer;
}

function checkOverviewBattery(value: unknown, at: string): void {
  fields(value, at, [["status", string]]);
}
export function readOverviewBattery(value: unknown, at = "OverviewBattery"): C.OverviewBattery {
  checkOverviewBattery(value, at);
  return value as C.OverviewBattery;
}

function checkOverviewCore(value: unknown, at: string): void {
  fields(value, at, [["cpu_name", string], ["cpu_cores", unsigned], ["cpu_threads", unsigned], ["memory_total_bytes", unsigned], ["memory_available_bytes", unsigned], ["gpus", list(checkOverviewGpu)], ["disks", list(checkOverviewDisk)], ["volumes", list(checkOverviewVolume)]]);
}
export function readOverviewCore(value: unknown, at = "OverviewCore"): C.OverviewCore {
  checkOverviewCore(value, at);
  return value as C.OverviewCore;
}

function checkOverviewDevice(value: unknown, at: string): void {
  fields(value, at, [["manufacturer", string], ["model", string], ["device_type", string]]);
}
export function readOverviewDevice(value: unknown, at = "OverviewDevice"): C.OverviewDevice {
  checkOverviewDevice(value, at);
  return value as C.OverviewDevice;
}

function checkOverviewDisk(value: unknown, at: string): void {
  fields(value, at, [["model", string], ["size_bytes", unsigned]]);
}
export function readOverviewDisk(value: unknown, at = "OverviewDisk"): C.OverviewDisk {
  checkOverviewDisk(value, at);
  return value as C.OverviewDisk;
}

function checkOverviewFirmware(value: unknown, at: string): void {
  fields(value, at, [["mainboard", string], ["bios_version", string], ["bios_release_at", optional(integer)], ["boot_mode", string], ["secure_boot", string], ["tpm_present", boolean], ["tpm_ready", boolean], ["virtualization_enabled", boolean]]);
}
export function readOverviewFirmware(value: unknown, at = "OverviewFirmware"): C.OverviewFirmware {
  checkOverviewFirmware(value, at);
  return value as C.OverviewFirmware;
}

function checkOverviewGpu(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["driver_version", string]]);
}
export function readOverviewGpu(value: unknown, at = "OverviewGpu"): C.OverviewGpu {
  checkOverviewGpu(value, at);
  return value as C.OverviewGpu;
}

function checkOverviewSystem(value: unknown, at: string): void {
  fields(value, at, [["caption", string], ["version", string], ["build", string], ["architecture", string], ["install_at", optional(integer)], ["boot_at", optional(integer)]]);
}
export function readOverviewSystem(value: unknown, at = "OverviewSystem"): C.OverviewSystem {
  checkOverviewSystem(value, at);
  return value as C.OverviewSystem;
}

function checkOverviewVolume(value: unknown, at: string): void {
  fields(value, at, [["id", string], ["size_bytes", unsigned], ["free_bytes", unsigned]]);
}
export function readOverviewVolume(value: unknown, at = "OverviewVolume"): C.OverviewVolume {
  checkOverviewVolume(value, at);
  return value as C.OverviewVolume;
}

function checkPciDeviceGroup(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["manufacturer", string], ["pnp_class", string], ["status", string], ["problem_code", unsigned], ["count", unsigned]]);
}
export function readPciDeviceGroup(value: unknown, at = "PciDeviceGroup"): C.PciDeviceGroup {
  checkPciDeviceGroup(value, at);
  return value as C.PciDeviceGroup;
}

function checkPdfToImageOutput(value: unknown, at: string): void {
  fields(value, at, [["outputPath", string], ["width", unsigned], ["height", unsigned], ["pageNumbers", list(unsigned)]]);
}
export function readPdfToImageOutput(value: unknown, at = "PdfToImageOutput"): C.PdfToImageOutput {
  checkPdfToImageOutput(value, at);
  return value as C.PdfToImageOutput;
}

function checkPickerShortcut(value: unknown, at: string): void {
  fields(value, at, [["value", string], ["default", string], ["enabled", boolean], ["registered", optional(string)], ["error", boolean]]);
}
export function readPickerShortcut(value: unknown, at = "PickerShortcut"): C.PickerShortcut {
  checkPickerShortcut(value, at);
  return value as C.PickerShortcut;
}

function checkPowerPlan(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["caption", string], ["active", boolean]]);
}
export function readPowerPlan(value: unknown, at = "PowerPlan"): C.PowerPlan {
  checkPowerPlan(value, at);
  return value as C.PowerPlan;
}

function checkPowerSensorsInfo(value: unknown, at: string): void {
  fields(value, at, [["power_plan", checkPowerPlan], ["batteries", list(checkBatteryInfo)], ["thermal_zones", list(checkThermalZone)], ["fans", list(checkFanInfo)], ["providers", map(string)]]);
}
export function readPowerSensorsInfo(value: unknown, at = "PowerSensorsInfo"): C.PowerSensorsInfo {
  checkPowerSensorsInfo(value, at);
  return value as C.PowerSensorsInfo;
}

function checkPrepareIconSourceImageResult(value: unknown, at: string): void {
  fields(value, at, [["bytes", bytes], ["width", unsigned], ["height", unsigned], ["source_bytes", unsigned]]);
}
export function readPrepareIconSourceImageResult(value: unknown, at = "PrepareIconSourceImageResult"): C.PrepareIconSourceImageResult {
  checkPrepareIconSourceImageResult(value, at);
  return value as C.PrepareIconSourceImageResult;
}

function checkPreviewClipResult(value: unknown, at: string): void {
  fields(value, at, [["media_data_url", optional(string), true], ["mediaDataUrl", optional(string), true], ["start_ms", unsigned], ["end_ms", unsigned]]);
}
export function readPreviewClipResult(value: unknown, at = "PreviewClipResult"): C.PreviewClipResult {
  checkPreviewClipResult(value, at);
  return value as C.PreviewClipResult;
}

function checkPreviewFrameResult(value: unknown, at: string): void {
  fields(value, at, [["image_data_url", string], ["timestamp_ms", unsigned]]);
}
export function readPreviewFrameResult(value: unknown, at = "PreviewFrameResult"): C.PreviewFrameResult {
  checkPreviewFrameResult(value, at);
  return value as C.PreviewFrameResult;
}

function checkRecycleDuplicateFilesResult(value: unknown, at: string): void {
  fields(value, at, [["moved_bytes", unsigned], ["items", list(checkRecycleDuplicateFilesResultItemsItem)], ["cancelled", boolean], ["unprocessed", unsigned], ["elapsed_ms", unsigned]]);
}
export function readRecycleDuplicateFilesResult(value: unknown, at = "RecycleDuplicateFilesResult"): C.RecycleDuplicateFilesResult {
  checkRecycleDuplicateFilesResult(value, at);
  return value as C.RecycleDuplicateFilesResult;
}

function checkRecycleDuplicateFilesResultItemsItem(value: unknown, at: string): void {
  fields(value, at, [["path", string], ["ok", boolean], ["error", optional(string)]]);
}
export function readRecycleDuplicateFilesResultItemsItem(value: unknown, at = "RecycleDuplicateFilesResultItemsItem"): C.RecycleDuplicateFilesResultItemsItem {
  checkRecycleDuplicateFilesResultItemsItem(value, at);
  return value as C.RecycleDuplicateFilesResultItemsItem;
}

function checkRuntimeStatus(value: unknown, at: string): void {
  fields(value, at, [["installed", boolean], ["path", optional(string)], ["bytes", unsigned], ["source", optional(string)], ["version", optional(string)]]);
}
export function readRuntimeStatus(value: unknown, at = "RuntimeStatus"): C.RuntimeStatus {
  checkRuntimeStatus(value, at);
  return value as C.RuntimeStatus;
}

function checkScanDuplicateFilesResult(value: unknown, at: string): void {
  fields(value, at, [["scan_id", string], ["root_path", string], ["groups", list(checkScanDuplicateFilesResultGroupsItem)], ["progress", checkGetDuplicateFileProgressResult]]);
}
export function readScanDuplicateFilesResult(value: unknown, at = "ScanDuplicateFilesResult"): C.ScanDuplicateFilesResult {
  checkScanDuplicateFilesResult(value, at);
  return value as C.ScanDuplicateFilesResult;
}

function checkScanDuplicateFilesResultGroupsItem(value: unknown, at: string): void {
  fields(value, at, [["id", anything], ["files", list(anything)]]);
}
export function readScanDuplicateFilesResultGroupsItem(value: unknown, at = "ScanDuplicateFilesResultGroupsItem"): C.ScanDuplicateFilesResultGroupsItem {
  checkScanDuplicateFilesResultGroupsItem(value, at);
  return value as C.ScanDuplicateFilesResultGroupsItem;
}

function checkScanLargeFilesResult(value: unknown, at: string): void {
  fields(value, at, [["scan_id", string], ["policy_version", string], ["elapsed_ms", unsigned], ["truncated", boolean], ["root_path", string], ["min_size_bytes", unsigned], ["mode", string], ["scanned_files", unsigned], ["skipped_dirs", unsigned], ["protected_dirs", unsigned], ["protected_files", unsigned], ["denied_dirs", unsigned], ["drive_space", optional(checkScanLargeFilesResultDriveSpace)], ["candidates", list(checkScanLargeFilesResultCandidatesItem)], ["unlisted_kind", unsigned], ["unlisted_mode", unsigned], ["unlisted_protected", unsigned]]);
}
export function readScanLargeFilesResult(value: unknown, at = "ScanLargeFilesResult"): C.ScanLargeFilesResult {
  checkScanLargeFilesResult(value, at);
  return value as C.ScanLargeFilesResult;
}

function checkScanLargeFilesResultCandidatesItem(value: unknown, at: string): void {
  fields(value, at, [["id", string], ["path", string], ["name", string], ["extension", string], ["category", string], ["size_bytes", unsigned], ["modified_at", optional(integer)], ["folder_hint", string], ["risk", string], ["local_reason", string]]);
}
export function readScanLargeFilesResultCandidatesItem(value: unknown, at = "ScanLargeFilesResultCandidatesItem"): C.ScanLargeFilesResultCandidatesItem {
  checkScanLargeFilesResultCandidatesItem(value, at);
  return value as C.ScanLargeFilesResultCandidatesItem;
}

function checkScanLargeFilesResultDriveSpace(value: unknown, at: string): void {
  fields(value, at, [["drive", string], ["free_bytes", unsigned], ["total_bytes", unsigned]]);
}
export function readScanLargeFilesResultDriveSpace(value: unknown, at = "ScanLargeFilesResultDriveSpace"): C.ScanLargeFilesResultDriveSpace {
  checkScanLargeFilesResultDriveSpace(value, at);
  return value as C.ScanLargeFilesResultDriveSpace;
}

function checkScreenColorSampleResult(value: unknown, at: string): void {
  fields(value, at, [["x", integer], ["y", integer], ["width", unsigned], ["height", unsigned], ["pixels", bytes], ["hex", string], ["rgb", string]]);
}
export function readScreenColorSampleResult(value: unknown, at = "ScreenColorSampleResult"): C.ScreenColorSampleResult {
  checkScreenColorSampleResult(value, at);
  return value as C.ScreenColorSampleResult;
}

function checkScreenPickerBoundsResult(value: unknown, at: string): void {
  fields(value, at, [["x", integer], ["y", integer], ["width", unsigned], ["height", unsigned]]);
}
export function readScreenPickerBoundsResult(value: unknown, at = "ScreenPickerBoundsResult"): C.ScreenPickerBoundsResult {
  checkScreenPickerBoundsResult(value, at);
  return value as C.ScreenPickerBoundsResult;
}

function checkSegmentImageResult(value: unknown, at: string): void {
  fields(value, at, [["path", string], ["width", unsigned], ["height", unsigned], ["model_id", string], ["execution_provider", string], ["used_cpu_fallback", boolean], ["source_width", unsigned], ["source_height", unsigned]]);
}
export function readSegmentImageResult(value: unknown, at = "SegmentImageResult"): C.SegmentImageResult {
  checkSegmentImageResult(value, at);
  return value as C.SegmentImageResult;
}

function checkStitchImagesResult(value: unknown, at: string): void {
  fields(value, at, [["output_path", optional(string), true], ["outputPath", optional(string), true], ["width", unsigned], ["height", unsigned], ["count", unsigned], ["format", string]]);
}
export function readStitchImagesResult(value: unknown, at = "StitchImagesResult"): C.StitchImagesResult {
  checkStitchImagesResult(value, at);
  return value as C.StitchImagesResult;
}

function checkStorageDisk(value: unknown, at: string): void {
  fields(value, at, [["number", unsigned], ["friendly_name", string], ["media_type", string], ["bus_type", string], ["size_bytes", unsigned], ["firmware_version", string], ["partition_style", string], ["health_status", string], ["operational_status", string], ["is_system", boolean], ["is_boot", boolean], ["is_offline", boolean], ["reliability", checkStorageReliability]]);
}
export function readStorageDisk(value: unknown, at = "StorageDisk"): C.StorageDisk {
  checkStorageDisk(value, at);
  return value as C.StorageDisk;
}

function checkStorageHealthInfo(value: unknown, at: string): void {
  fields(value, at, [["disks", list(checkStorageDisk)], ["volumes", list(checkStorageVolume)]]);
}
export function readStorageHealthInfo(value: unknown, at = "StorageHealthInfo"): C.StorageHealthInfo {
  checkStorageHealthInfo(value, at);
  return value as C.StorageHealthInfo;
}

function checkStorageReliability(value: unknown, at: string): void {
  fields(value, at, [["temperature_c", optional(integer)], ["wear_percent", optional(integer)], ["power_on_hours", optional(integer)], ["read_errors_total", optional(integer)], ["write_errors_total", optional(integer)]]);
}
export function readStorageReliability(value: unknown, at = "StorageReliability"): C.StorageReliability {
  checkStorageReliability(value, at);
  return value as C.StorageReliability;
}

function checkStorageVolume(value: unknown, at: string): void {
  fields(value, at, [["drive_letter", string], ["file_system", string], ["size_bytes", unsigned], ["free_bytes", unsigned], ["health_status", string]]);
}
export function readStorageVolume(value: unknown, at = "StorageVolume"): C.StorageVolume {
  checkStorageVolume(value, at);
  return value as C.StorageVolume;
}

function checkSystemCleanupRunResult(value: unknown, at: string): void {
  fields(value, at, [["tier", string], ["total_bytes", unsigned], ["freed_bytes", unsigned], ["failed_count", unsigned], ["items", list(checkSystemCleanupRunResultItemsItem)]]);
}
export function readSystemCleanupRunResult(value: unknown, at = "SystemCleanupRunResult"): C.SystemCleanupRunResult {
  checkSystemCleanupRunResult(value, at);
  return value as C.SystemCleanupRunResult;
}

function checkSystemCleanupRunResultItemsItem(value: unknown, at: string): void {
  fields(value, at, [["rule_id", string], ["path", string], ["ok", boolean], ["freed_bytes", unsigned], ["error", optional(string)]]);
}
export function readSystemCleanupRunResultItemsItem(value: unknown, at = "SystemCleanupRunResultItemsItem"): C.SystemCleanupRunResultItemsItem {
  checkSystemCleanupRunResultItemsItem(value, at);
  return value as C.SystemCleanupRunResultItemsItem;
}

function checkSystemCleanupScanResult(value: unknown, at: string): void {
  fields(value, at, [["system_drive", string], ["is_admin", boolean], ["tiers", list(checkSystemCleanupScanResultTiersItem)]]);
}
export function readSystemCleanupScanResult(value: unknown, at = "SystemCleanupScanResult"): C.SystemCleanupScanResult {
  checkSystemCleanupScanResult(value, at);
  return value as C.SystemCleanupScanResult;
}

function checkSystemCleanupScanResultTiersItem(value: unknown, at: string): void {
  fields(value, at, [["tier", string], ["bytes", unsigned], ["count", unsigned], ["summaries", list(checkSystemCleanupScanResultTiersItemSummariesItem)]]);
}
export function readSystemCleanupScanResultTiersItem(value: unknown, at = "SystemCleanupScanResultTiersItem"): C.SystemCleanupScanResultTiersItem {
  checkSystemCleanupScanResultTiersItem(value, at);
  return value as C.SystemCleanupScanResultTiersItem;
}

function checkSystemCleanupScanResultTiersItemSummariesItem(value: unknown, at: string): void {
  fields(value, at, [["rule_id", string], ["bytes", unsigned], ["count", unsigned]]);
}
export function readSystemCleanupScanResultTiersItemSummariesItem(value: unknown, at = "SystemCleanupScanResultTiersItemSummariesItem"): C.SystemCleanupScanResultTiersItemSummariesItem {
  checkSystemCleanupScanResultTiersItemSummariesItem(value, at);
  return value as C.SystemCleanupScanResultTiersItemSummariesItem;
}

function checkSystemSettingsResult(value: unknown, at: string): void {
  fields(value, at, [["supported", boolean], ["volume", optional(integer)], ["muted", optional(boolean)], ["mouseSpeed", optional(integer)], ["transparency", optional(boolean)], ["power", anything], ["doubleClick", integer], ["wheel", optional(integer)], ["balance", anything], ["awake", anything], ["displays", anything], ["displayPreview", anything]]);
}
export function readSystemSettingsResult(value: unknown, at = "SystemSettingsResult"): C.SystemSettingsResult {
  checkSystemSettingsResult(value, at);
  return value as C.SystemSettingsResult;
}

function checkThermalZone(value: unknown, at: string): void {
  fields(value, at, [["name", string], ["source", string], ["current_c", optional(number)], ["critical_c", optional(number)], ["passive_c", optional(number)]]);
}
export function readThermalZone(value: unknown, at = "ThermalZone"): C.ThermalZone {
  checkThermalZone(value, at);
  return value as C.ThermalZone;
}

function checkTranscribeMediaResult(value: unknown, at: string): void {
  fields(value, at, [["model_id", string], ["raw_json_path", string], ["raw_srt_path", string], ["raw_txt_path", string]]);
}
export function readTranscribeMediaResult(value: unknown, at = "TranscribeMediaResult"): C.TranscribeMediaResult {
  checkTranscribeMediaResult(value, at);
  return value as C.TranscribeMediaResult;
}

function checkTranscribeTeleprompterAudioResult(value: unknown, at: string): void {
  fields(value, at, [["text", string], ["confidence", optional(number)], ["model_id", string]]);
}
export function readTranscribeTeleprompterAudioResult(value: unknown, at = "TranscribeTeleprompterAudioResult"): C.TranscribeTeleprompterAudioResult {
  checkTranscribeTeleprompterAudioResult(value, at);
  return value as C.TranscribeTeleprompterAudioResult;
}

function checkTranslateAnswer(value: unknown, at: string): void {
  fields(value, at, [["session", optional(unsigned)], ["results", list(string)]]);
}
export function readTranslateAnswer(value: unknown, at = "TranslateAnswer"): C.TranslateAnswer {
  checkTranslateAnswer(value, at);
  return value as C.TranslateAnswer;
}

function checkTranslationInstallProgress(value: unknown, at: string): void {
  fields(value, at, [["phase", string], ["received", unsigned], ["total", unsigned], ["source", string]]);
}
export function readTranslationInstallProgress(value: unknown, at = "TranslationInstallProgress"): C.TranslationInstallProgress {
  checkTranslationInstallProgress(value, at);
  return value as C.TranslationInstallProgress;
}

function checkTranslationStatusAnswer(value: unknown, at: string): void {
  fields(value, at, [["ready", boolean], ["installing", boolean], ["progress", optional(checkTranslationInstallProgress)], ["targetLanguage", string], ["version", string], ["downloadBytes", unsigned], ["downloadable", boolean]]);
}
export function readTranslationStatusAnswer(value: unknown, at = "TranslationStatusAnswer"): C.TranslationStatusAnswer {
  checkTranslationStatusAnswer(value, at);
  return value as C.TranslationStatusAnswer;
}

function checkVideoInfo(value: unknown, at: string): void {
  fields(value, at, [["duration", optional(number)], ["file_size", unsigned], ["audio_tracks", list(checkAudioTrackInfo)], ["frame_rate", optional(number)], ["width", unsigned], ["height", unsigned]]);
}
export function readVideoInfo(value: unknown, at = "VideoInfo"): C.VideoInfo {
  checkVideoInfo(value, at);
  return value as C.VideoInfo;
}

function checkWordZipEntry(value: unknown, at: string): void {
  fields(value, at, [["entryName", string], ["size", unsigned]]);
}
export function readWordZipEntry(value: unknown, at = "WordZipEntry"): C.WordZipEntry {
  checkWordZipEntry(value, at);
  return value as C.WordZipEntry;
}

function checkWritePdfToImagePageResult(value: unknown, at: string): void {
  fields(value, at, [["pageNumber", unsigned], ["path", string], ["width", unsigned], ["height", unsigned], ["byteLength", unsigned]]);
}
export function readWritePdfToImagePageResult(value: unknown, at = "WritePdfToImagePageResult"): C.WritePdfToImagePageResult {
  checkWritePdfToImagePageResult(value, at);
  return value as C.WritePdfToImagePageResult;
}

function checkWriteUniqueFilePairResult(value: unknown, at: string): void {
  fields(value, at, [["first_path", string], ["second_path", string]]);
}
export function readWriteUniqueFilePairResult(value: unknown, at = "WriteUniqueFilePairResult"): C.WriteUniqueFilePairResult {
  checkWriteUniqueFilePairResult(value, at);
  return value as C.WriteUniqueFilePairResult;
}

const ANSWER_CHECKS: { [N in keyof C.CommandResults]: Check } = {
  advanced_taskbar: checkAdvancedTaskbarResult,
  append_icon_archive_chunk: nothing,
  append_pdf_compress_chunk: nothing,
  append_pdf_enhance_chunk: nothing,
  append_pdf_to_word_chunk: nothing,
  batch_rename_files: unsigned,
  begin_icon_archive_write: unsigned,
  begin_pdf_compress_write: unsigned,
  begin_pdf_enhance_write: unsigned,
  begin_pdf_to_word_write: string,
  cancel_convert: nothing,
  cancel_dependency_downloads: nothing,
  cancel_duplicate_file_scan: nothing,
  cancel_large_file_scan: nothing,
  cancel_matting_model_download: nothing,
  cancel_matting_segmentation: nothing,
  cancel_meeting_transcription: boolean,
  cancel_pdf_to_image: nothing,
  cancel_private_ai_completion: nothing,
  cancel_tool_operation: nothing,
  cancel_video_preview: nothing,
  cancel_word_to_pdf: boolean,
  check_ffmpeg: boolean,
  check_global_shortcut: nothing,
  check_transcription_engine: boolean,
  clear_ai_api_key: nothing,
  clear_custom_background: nothing,
  clipboard_history: anything,
  close_screen_color_picker: nothing,
  complete_tray_quit: nothing,
  compress_image_batch: checkCompressImageBatchResult,
  compress_pdf: checkCompressPdfResult,
  convert_audio_batch: checkConvertAudioBatchResult,
  convert_excel_to_pdf: checkConvertExcelToPdfResult,
  convert_image_batch: checkCompressImageBatchResult,
  convert_ppt_to_pdf: checkConvertPptToPdfResult,
  convert_video_batch: checkCompressImageBatchResult,
  convert_word_to_pdf: checkConvertWordToPdfResult,
  copy_sensitive_text: nothing,
  create_image_stitch_pdf_session: checkCreateImageStitchPdfSessionResult,
  create_pdf_to_image_session: checkCreatePdfToImageSessionResult,
  crop_image: checkCropImageResult,
  decrypt_pdf: string,
  decrypt_pvaes_file: checkDecryptPvaesFileResult,
  delete_ffmpeg_runtime: nothing,
  delete_libreoffice_runtime: nothing,
  delete_matting_model: nothing,
  delete_transcription_model: nothing,
  desktop_session_facilities: checkDesktopSessionFacilities,
  discard_icon_archive_write: nothing,
  discard_image_stitch_pdf_session: nothing,
  discard_matting_preview: nothing,
  discard_pdf_compress_write: nothing,
  discard_pdf_enhance_write: nothing,
  discard_pdf_to_image_session: nothing,
  discard_pdf_to_word_write: nothing,
  discard_ppt_to_image_preview: nothing,
  disk_space: anything,
  document_content_index: anything,
  download_ffmpeg_runtime: checkRuntimeStatus,
  download_libreoffice_runtime: checkRuntimeStatus,
  download_matting_model: checkModelDownloadResult,
  download_transcription_model: checkModelDownloadResult,
  encrypt_pdf: string,
  encrypt_pvaes_file: checkDecryptPvaesFileResult,
  exists_path: boolean,
  export_markdown_bundle: checkExportMarkdownBundleResult,
  export_pdf_to_images: checkExportPdfToImagesResult,
  export_replaced_image: checkExportReplacedImageResult,
  export_segmented_image: checkExportSegmentedImageResult,
  extract_audio: checkExtractAudioResult,
  extract_video_frame: checkExtractVideoFrameResult,
  extract_video_gif: checkExtractVideoGifResult,
  file_search: anything,
  finalize_icon_archive_write: string,
  finalize_pdf_compress_write: string,
  finalize_pdf_enhance_write: string,
  finalize_pdf_to_word_write: string,
  folder_automation: anything,
  get_autostart: checkAutostartStatus,
  get_cleanup_drive_space: optional(checkGetCleanupDriveSpaceResult),
  get_cpu_memory_info: checkCpuMemoryInfo,
  get_cpu_memory_live_stats: checkCpuMemoryLiveStats,
  get_custom_background_media_url: optional(string),
  get_default_output_root: string,
  get_documents_dir: string,
  get_download_dir: string,
  get_duplicate_file_progress: checkGetDuplicateFileProgressResult,
  get_ffmpeg_runtime_status: checkRuntimeStatus,
  get_file_size: unsigned,
  get_gpu_display_info: checkGpuDisplayInfo,
  get_hardware_overview: checkHardwareOverview,
  get_install_config: checkInstallConfig,
  get_install_lang: string,
  get_libreoffice_runtime_status: checkRuntimeStatus,
  get_mainboard_firmware_info: checkMainboardFirmwareInfo,
  get_network_devices_info: checkNetworkDevicesInfo,
  get_output_root: optional(string),
  get_power_sensors_info: checkPowerSensorsInfo,
  get_screen_picker_shortcut: checkPickerShortcut,
  get_storage_health_info: checkStorageHealthInfo,
  hash_file: checkHashFileResult,
  hide_main_window: nothing,
  import_custom_background: checkImportCustomBackgroundResult,
  import_custom_font: checkCustomFontEntry,
  inspect_image_pdf_input: checkInspectImagePdfInputResult,
  inspect_image_stitch_inputs: list(checkInspectImageStitchInputsResultItem),
  inspect_word_history: list(checkInspectWordHistoryResultItem),
  inspect_word_zip: checkInspectWordZipResult,
  is_libreoffice_runtime_available: boolean,
  launcher_settings: anything,
  list_ai_provider_models: list(string),
  list_custom_fonts: list(checkCustomFontEntry),
  list_matting_models: list(checkListMattingModelsResultItem),
  list_transcription_models: list(checkListTranscriptionModelsResultItem),
  load_ai_api_key: optional(string),
  local_ocr: anything,
  local_translation: anything,
  log_custom_background_event: nothing,
  move_files_to_recycle_bin: checkMoveFilesToRecycleBinResult,
  open_image_pdf_result: nothing,
  open_path: nothing,
  open_pdf_to_word_result: nothing,
  open_recycle_bin: nothing,
  open_screen_color_picker: nothing,
  open_url: nothing,
  prepare_icon_source_image: checkPrepareIconSourceImageResult,
  probe_video: checkVideoInfo,
  quick_screenshot: anything,
  quick_screenshot_image: bytes,
  read_file_bytes: bytes,
  read_file_bytes_limited: bytes,
  read_image_pdf_page: bytes,
  read_pdf_to_image_source: bytes,
  recover_batch_rename: unsigned,
  recycle_duplicate_files: checkRecycleDuplicateFilesResult,
  render_video_preview_clip: checkPreviewClipResult,
  render_video_preview_frame: checkPreviewFrameResult,
  request_private_ai_completion: anything,
  reset_custom_font: nothing,
  reveal_in_folder: nothing,
  rsa_legacy_operation: string,
  scan_duplicate_files: checkScanDuplicateFilesResult,
  scan_large_files: checkScanLargeFilesResult,
  screen_color_sample: checkScreenColorSampleResult,
  screen_picker_bounds: checkScreenPickerBoundsResult,
  segment_image: checkSegmentImageResult,
  set_autostart: checkAutostartStatus,
  set_current_matting_model: nothing,
  set_current_transcription_model: nothing,
  set_global_shortcuts_enabled: boolean,
  set_output_root: nothing,
  set_screen_picker_shortcut: checkPickerShortcut,
  set_tray_lang: nothing,
  set_window_corner_radius: nothing,
  shortcut_registration_status: boolean,
  start_meeting_recognition: string,
  start_teleprompter_recognition: string,
  stitch_images: checkStitchImagesResult,
  stop_meeting_recognition: nothing,
  stop_teleprompter_recognition: nothing,
  store_ai_api_key: nothing,
  system_brightness: list(checkBrightnessScreen),
  system_cleanup_is_admin: boolean,
  system_cleanup_relaunch_as_admin: boolean,
  system_cleanup_run: checkSystemCleanupRunResult,
  system_cleanup_scan: checkSystemCleanupScanResult,
  system_settings: checkSystemSettingsResult,
  transcribe_media: checkTranscribeMediaResult,
  transcribe_meeting_media: checkTranscribeMediaResult,
  transcribe_meeting_segment: string,
  transcribe_teleprompter_audio: checkTranscribeTeleprompterAudioResult,
  trim_audio: checkExtractAudioResult,
  undo_batch_rename: unsigned,
  write_file_bytes: nothing,
  write_file_chunk: nothing,
  write_image_stitch_pdf_page: string,
  write_pdf_to_image_page: checkWritePdfToImagePageResult,
  write_pdf_to_image_page_json: checkWritePdfToImagePageResult,
  write_unique_file_binary: string,
  write_unique_file_bytes: string,
  write_unique_file_pair: checkWriteUniqueFilePairResult,
};

const ACTION_CHECKS: { [N in keyof C.ActionResults]: { [A in keyof C.ActionResults[N]]: Check } } = {
  disk_space: { start: checkDiskScanSummary, children: checkDiskChildrenPage, cancel: checkDiskJobAccepted, release: checkDiskJobAccepted },
  local_ocr: { status: checkOcrStatusAnswer, "open-manager": nothing, recognize: checkOcrRecognizeAnswer, cancel: nothing, install: checkOcrStatusAnswer, remove: checkOcrStatusAnswer, "cancel-install": nothing },
  local_translation: { status: checkTranslationStatusAnswer, target: checkTranslationStatusAnswer, install: checkTranslationStatusAnswer, "cancel-install": nothing, remove: checkTranslationStatusAnswer, translate: checkTranslateAnswer, cancel: nothing },
};

// The answer of `action` of `name` as the table types it; an AnswerShapeError when it is not.
export function readActionAnswer<N extends keyof C.ActionResults, A extends keyof C.ActionResults[N]>(
  name: N, action: A, value: unknown): C.ActionResults[N][A] {
  (ACTION_CHECKS[name] as Record<PropertyKey, Check>)[action as PropertyKey](value, `${name}.${String(action)}`);
  return value as C.ActionResults[N][A];
}

// The answer of `name` as the table types it; an AnswerShapeError when it is not.
export function readAnswer<N extends keyof C.CommandResults>(name: N, value: unknown): C.CommandResults[N] {
  ANSWER_CHECKS[name](value, name);
  return value as C.CommandResults[N];
}

/*
 * Holds the fixed table that ties each script id to its text, and the text substitution used on
 * such scripts. Lookups walk the table and hand out pointers or a span into it, so nothing is
 * copied and the results stay valid for the whole run. An entry with an empty text is still a
 * known id, unlike one that is missing from the table.
 */
#include "native_runtime/system/scripts/embedded_scripts.h"

#include <array>

namespace native_runtime::system::scripts {
namespace {

// Prints nothing when no disk matches, which read_cleanup_drive_space takes as "no record". The
// keys are those of CleanupDriveSpace.
constexpr std::string_view kDriveSpaceText =
    "\n"
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "$disk = Get-CimInstance Win32_LogicalDisk -Filter \"DeviceID='<letter>:'\" | Select-Object -First 1\n"
    "if ($null -ne $disk) {\n"
    "  [ordered]@{ drive = '<letter>:\\'; free_bytes = [Int64]$disk.FreeSpace; total_bytes = [Int64]$disk.Size } | "
    "ConvertTo-Json -Compress\n"
    "}\n";

// A missing file prints 0 and not an empty line, so the output is still a number for a reader of
// byte counts.
constexpr std::string_view kHibernationSizeText =
    "$ErrorActionPreference='SilentlyContinue'; $f=Get-Item -LiteralPath \"$env:SystemDrive\\hiberfil.sys\" -Force "
    "-ErrorAction SilentlyContinue; if($null -ne $f){[Int64]$f.Length}else{0}";

constexpr std::string_view kRestorePointsSizeText =
    "$ErrorActionPreference='SilentlyContinue'; $sum=0; $s=Get-CimInstance Win32_ShadowStorage -ErrorAction "
    "SilentlyContinue; foreach($x in @($s)){ $sum += [Int64]$x.UsedSpace }; $sum";

constexpr std::string_view kRecycleBinSizeText =
    "$ErrorActionPreference='SilentlyContinue'; $sum=0; $drives=Get-CimInstance Win32_LogicalDisk -Filter "
    "\"DriveType=3\"; foreach($d in @($drives)){ $rb=Join-Path $d.DeviceID '$Recycle.Bin'; if(Test-Path -LiteralPath "
    "$rb){ $items=Get-ChildItem -LiteralPath $rb -Recurse -Force -File -ErrorAction SilentlyContinue; foreach($i in "
    "@($items)){ $sum += [Int64]$i.Length } } }; $sum";

// The array's size follows from its entries. Their order is the order of the ids in the header,
// which embedded_scripts() promises.
constexpr std::array kScripts = {
    EmbeddedScript{kDriveSpaceScript, kDriveSpaceText},
    EmbeddedScript{kHibernationSizeScript, kHibernationSizeText},
    EmbeddedScript{kHibernationOffScript, "powercfg /h off"},
    EmbeddedScript{kRestorePointsSizeScript, kRestorePointsSizeText},
    EmbeddedScript{kRestorePointsDeleteScript, "vssadmin delete shadows /for=<drive> /all /quiet"},
    EmbeddedScript{kRecycleBinSizeScript, kRecycleBinSizeText},
    EmbeddedScript{kRecycleBinClearScript, "Clear-RecycleBin -Force -ErrorAction SilentlyContinue"},
    EmbeddedScript{kGpuDisplayScript, ""},
    EmbeddedScript{kHardwareOverviewScript, ""},
    EmbeddedScript{kCpuMemoryScript, ""},
    EmbeddedScript{kCpuMemoryLiveScript, ""},
    EmbeddedScript{kMainboardFirmwareScript, ""},
    EmbeddedScript{kStorageHealthScript, ""},
    EmbeddedScript{kNetworkDevicesScript, ""},
    EmbeddedScript{kPowerSensorsScript, ""},
};

}  // namespace

std::span<const EmbeddedScript> embedded_scripts() { return kScripts; }

const EmbeddedScript* find_embedded_script(std::string_view id) {
  for (const auto& script : kScripts)
    if (script.id == id) return &script;
  return nullptr;
}

// Copies the text piece by piece and searches on behind each match, so an inserted value that
// contains the placeholder is not replaced again. With "for=<drive> /all" and "C:", the match is
// at 4, the search resumes at 11, and the result is "for=C: /all".
std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    // An empty placeholder would match at every position without moving forward and loop forever;
    // it leaves the text unchanged instead.
    const auto found = placeholder.empty() ? std::string_view::npos : text.find(placeholder, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(value);
    at = found + placeholder.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace native_runtime::system::scripts

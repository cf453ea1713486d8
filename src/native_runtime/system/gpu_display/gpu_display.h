#pragma once
// The graphics adapters and monitors for the hardware page. The GPU script's
// collector answers {gpus, monitors} from the DRM cards and connectors
// (drm.h) with names from pci.ids; collect_gpu_display_info runs it through
// the hardware runner and adds the adapters' memory figures
// (dxgi_adapters) and the X server's current modes (display_configurations).
//
// Everything is read under a root, "/" but for tests: sysfs, pci.ids at
// <root>/usr/share/misc/pci.ids, and the kernel release.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_runtime/system/gpu_display/drm.h"
#include "native_runtime/system/scripts/runners.h"
#include "native_runtime/system/scripts/script_host.h"

namespace os {
class Env;
}

namespace native_runtime::system::gpu_display {

inline constexpr std::string_view kGpuDisplayLabel = "GPU and display inspection";
inline constexpr std::string_view kInvalidPayload = "GPU and display inspection returned an invalid payload";
inline constexpr std::string_view kAdaptersUnavailable = "DXGI adapter enumeration is unavailable: ";
inline constexpr std::size_t kMaxAdapters = 32;
inline constexpr std::size_t kMaxDisplays = 32;

// The collector of the GPU script: {"gpus":[...],"monitors":[...]} compact,
// with the four sources it stands for recorded as "sysfs", or "unavailable"
// without a DRM class folder.
void register_gpu_display_collector(scripts::CollectorRegistry& registry,
                                    std::filesystem::path root = "/");

// The script's object through run_hardware_powershell (its errors
// unchanged; a value that is no object is kInvalidPayload) with
// dxgi_adapters and display_configurations added. Without a DRM class
// folder the adapters are empty and a warning goes to the log; without an
// X server the configurations are empty.
base::Result<scripts::HardwareJson> collect_gpu_display_info(os::Env& env, scripts::ScriptHost& host,
                                                             const std::filesystem::path& root = "/");

// <root>/usr/share/misc/pci.ids; "" when it cannot be read.
std::string read_pci_ids(os::Env& env, const std::filesystem::path& root);

// What an adapter is called: vendor and device from pci.ids ("vvvv:dddd"
// when not listed); a card on no PCI bus by its driver.
std::string adapter_name(const DrmCard& card, std::string_view ids);

// The units of a fixed buffer up to its first NUL (all of it without one),
// unpaired surrogates as U+FFFD, trimmed of white space.
std::string wide_buffer_to_string(std::u16string_view buffer);

}  // namespace native_runtime::system::gpu_display

/*
 * Builds the JSON for graphics adapters and monitors from sysfs, the PCI id list and the X server.
 * collect, which register_gpu_display_collector puts in the registry, prints the PCI cards and
 * connected monitors as text. collect_gpu_display_info runs the script through the host first,
 * checks the value it gets back and then adds adapters_of and configurations_of to it. A monitor's
 * display_key and a configuration's monitor_key are built alike, from EDID maker and product code,
 * so entries of the two lists can be matched; a change to one must be made to the other.
 */
#include "native_runtime/system/gpu_display/gpu_display.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/system/gpu_display/drm.h"
#include "native_runtime/system/gpu_display/pci_ids.h"
#include "native_runtime/system/scripts/embedded_scripts.h"
#include "os/display/display.h"
#include "os/env.h"

namespace native_runtime::system::gpu_display {
namespace {

namespace fs = std::filesystem;
namespace xd = os::display;
using Json = scripts::HardwareJson;

constexpr std::string_view kLogTarget = "native_runtime::system::gpu_display";
// The list is about 1.4 MB; anything far larger is not it.
constexpr std::size_t kMaxPciIdsBytes = 32 * 1024 * 1024;
constexpr std::size_t kDescriptionUnits = 128;
constexpr std::size_t kDeviceNameUnits = 32;
// The queries the GPU script made on Windows, which the collector answers.
constexpr std::string_view kProviderKeys[] = {
    "root\\cimv2:Win32_VideoController", "root\\wmi:WmiMonitorID", "root\\wmi:WmiMonitorBasicDisplayParams",
    "root\\wmi:WmiMonitorConnectionParams"};

// The facts of a block whose header and checksum hold; none otherwise.
std::optional<xd::EdidIdentity> edid_facts(std::string_view bytes) {
  // A block that fails the checksum yields no facts at all; the monitor is still listed, with
  // empty texts and zero sizes.
  if (!xd::edid_checksum_ok(bytes)) return std::nullopt;
  return xd::read_edid(bytes);
}

// Zero-padded upper-case digits: 0xA2 becomes "00A2". A 16-bit value needs at most four digits, so
// the buffer has room for them and the NUL.
std::string product_hex(std::uint16_t product) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", product);
  return text;
}

// At most `units` UTF-16 units of `text`, as a fixed buffer would hold it.
std::string fit_units(std::string_view text, std::size_t units) {
  // The limit counts UTF-16 units, not bytes or characters. A cut can split a surrogate pair: with
  // 128 units and a pair at indexes 127 and 128, only the first half stays, and
  // wide_buffer_to_string turns it into U+FFFD.
  std::u16string wide = base::utf8_to_utf16(base::utf8_lossy(text));
  if (wide.size() > units) wide.resize(units);
  return wide_buffer_to_string(wide);
}

Json monitor_of(const DrmConnector& connector) {
  // Without valid EDID facts the key, maker, model and product code are empty, but the connection
  // code is still set, as it comes from the connector's name.
  const auto edid = edid_facts(connector.edid);
  const std::string product = edid ? product_hex(edid->product) : "";
  const std::string maker = edid ? edid->manufacturer : "";
  return Json{{"display_key", maker + product},
              {"manufacturer", maker},
              {"model", edid ? edid->monitor_name.value_or("") : ""},
              {"product_code", product},
              {"width_cm", edid ? edid->width_cm : 0},
              {"height_cm", edid ? edid->height_cm : 0},
              {"connection_code", connection_code(connector.type)}};
}

scripts::ScriptOutcome collect(os::Env& env, const fs::path& root) {
  Json gpus = Json::array();
  Json monitors = Json::array();
  const auto devices = read_drm_devices(env, root);
  // A failed listing is not a failed script: both arrays stay empty and the providers below say
  // "unavailable".
  if (devices) {
    const std::string ids = read_pci_ids(env, root);
    std::optional<std::string> kernel;
    for (const auto& card : devices->cards) {
      if (!card.pci) continue;
      const auto names = find_pci_name(ids, card.vendor_id, card.device_id);
      // The release is read at most once, and only if some card lacks a module version. The
      // dereference of kernel below relies on this line having filled it.
      if (!card.module_version && !kernel) kernel = kernel_release(env, root);
      gpus.push_back(Json{{"name", adapter_name(card, ids)},
                          {"video_processor", names ? names->device : ""},
                          {"driver_version", card.module_version ? *card.module_version : *kernel},
                          // Linux drivers carry no date.
                          {"driver_date", ""}});
    }
    for (const auto& connector : devices->connectors)
      if (connector.connected) monitors.push_back(monitor_of(connector));
  }
  const Json printed{{"gpus", std::move(gpus)}, {"monitors", std::move(monitors)}};
  // The replace handler swaps invalid UTF-8 for U+FFFD; the JSON library's default handler would
  // throw on it.
  auto outcome = scripts::ScriptOutcome::output(printed.dump(-1, ' ', false, Json::error_handler_t::replace));
  // One listing feeds all four answers, so they share one state.
  for (std::string_view key : kProviderKeys) outcome.providers[std::string(key)] = devices ? "sysfs" : "unavailable";
  return outcome;
}

Json adapters_of(os::Env& env, const fs::path& root) {
  Json adapters = Json::array();
  const auto devices = read_drm_devices(env, root);
  if (!devices) {
    base::log::warn(kLogTarget, std::string(kAdaptersUnavailable) + devices.error());
    return adapters;
  }
  const std::string ids = read_pci_ids(env, root);
  for (const auto& card : devices->cards) {
    // Cards arrive sorted by number, so the lowest-numbered ones are kept when the limit is
    // reached. Cards on no PCI bus are included here, unlike in collect's gpus.
    if (adapters.size() >= kMaxAdapters) break;
    adapters.push_back(Json{{"description", fit_units(adapter_name(card, ids), kDescriptionUnits)},
                            {"vendor_id", std::uint32_t{card.vendor_id}},
                            {"device_id", std::uint32_t{card.device_id}},
                            {"dedicated_video_memory", card.vram_bytes},
                            {"shared_system_memory", card.gtt_bytes},
                            // A device on no PCI bus is a virtual driver's: software.
                            {"flags", std::uint32_t{card.pci ? 0u : 2u}}});
  }
  return adapters;
}

std::string provider_of(const std::vector<xd::Provider>& providers, xd::OutputId output) {
  // The first provider that lists the output wins; an output in no provider's list gets an empty
  // adapter name.
  for (const auto& p : providers)
    if (std::find(p.outputs.begin(), p.outputs.end(), output) != p.outputs.end()) return p.name;
  return "";
}

Json configurations_of(os::Env& env) {
  Json configurations = Json::array();
  auto screen = xd::RandrScreen::connect(env);
  // No X server and an unreadable layout both end in an empty array, not an error.
  if (!screen) return configurations;
  const auto layout = screen->read_layout();
  if (!layout) return configurations;
  const auto providers = screen->read_providers();
  for (const auto& output : layout->outputs) {
    // The limit counts configurations already added, not outputs looked at, so skipped outputs use
    // up none of it.
    if (configurations.size() >= kMaxDisplays) break;
    // A connected output with no CRTC is showing nothing and has no current mode to report.
    if (output.connection != xd::Connection::Connected || output.crtc == 0) continue;
    const xd::Crtc* crtc = layout->crtc(output.crtc);
    // Either lookup may find nothing; both cases end as a null mode, and the output is skipped.
    const xd::Mode* mode = crtc ? layout->mode(crtc->mode) : nullptr;
    if (mode == nullptr) continue;
    const auto edid = output.edid ? edid_facts(*output.edid) : std::nullopt;
    configurations.push_back(
        Json{{"adapter_name", fit_units(provider_of(providers, output.id), kDescriptionUnits)},
             {"device_name", fit_units(output.name, kDeviceNameUnits)},
             {"monitor_key", edid ? edid->manufacturer + product_hex(edid->product) : ""},
             {"width", std::uint32_t{mode->width}},
             {"height", std::uint32_t{mode->height}},
             {"refresh_hz", xd::refresh_hz(*mode)}});
  }
  return configurations;
}

}  // namespace

std::string read_pci_ids(os::Env& env, const fs::path& root) {
  auto text = env.read_file(root / "usr" / "share" / "misc" / "pci.ids", kMaxPciIdsBytes, os::Follow::Yes);
  // An empty list makes adapter_name fall back to the numeric ids.
  return text ? std::move(*text) : std::string();
}

std::string adapter_name(const DrmCard& card, std::string_view ids) {
  if (!card.pci) return card.driver.empty() ? card.name : card.driver;
  // A listed vendor with an unlisted device still gives the numeric form, such as "1002:73bf",
  // because find_pci_name needs both names.
  const auto names = find_pci_name(ids, card.vendor_id, card.device_id);
  return names ? names->vendor + " " + names->device : pci_hex_ids(card.vendor_id, card.device_id);
}

void register_gpu_display_collector(scripts::CollectorRegistry& registry, fs::path root) {
  registry.add(std::string(scripts::kGpuDisplayScript),
               [root = std::move(root)](const scripts::CollectorContext& context) {
                 return collect(context.env, root);
               });
}

base::Result<Json> collect_gpu_display_info(os::Env& env, scripts::ScriptHost& host, const fs::path& root) {
  auto value =
      scripts::run_hardware_powershell(host, scripts::script_request(scripts::kGpuDisplayScript), kGpuDisplayLabel);
  if (!value) return base::fail(value.error());
  // This check must come before the additions below: indexing an array or a string by key throws.
  if (!value->is_object()) return base::fail(std::string(kInvalidPayload));
  (*value)["dxgi_adapters"] = adapters_of(env, root);
  (*value)["display_configurations"] = configurations_of(env);
  return value;
}

std::string wide_buffer_to_string(std::u16string_view buffer) {
  // When there is no NUL, find gives npos and substr then takes the whole buffer.
  const std::size_t nul = buffer.find(u'\0');
  const std::string text = base::utf16_to_utf8(buffer.substr(0, nul));
  return std::string(base::trim_unicode(text));
}

}  // namespace native_runtime::system::gpu_display

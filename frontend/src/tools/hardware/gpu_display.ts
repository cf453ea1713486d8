// The graphics adapters, monitors and screens of the GPU and display
// answer, as the page lists them.
import type { GpuDisplayInfo } from "../../client";

export interface Adapter {
  name: string;
  driverVersion: string;
  vendorId: number | null;
  deviceId: number | null;
  dedicatedMemory: number | null;
  sharedMemory: number | null;
  software: boolean;
}

export interface Monitor {
  maker: string;
  model: string;
  productCode: string;
  widthCm: number;
  heightCm: number;
  connection: number;
}

export interface Screen {
  output: string;
  adapter: string;
  width: number;
  height: number;
  refreshHz: number;
}

// Adapters from the device list, with the driver version of the controller
// of the same name; controllers without a listed device follow.
export function listAdapters(answer: GpuDisplayInfo): Adapter[] {
  const controllers = answer.gpus;
  const used = new Set<number>();
  const out: Adapter[] = answer.dxgi_adapters.map((d) => {
    const name = d.description.trim();
    const match = controllers.findIndex((c, i) => !used.has(i) && c.name.trim() === name);
    if (match >= 0) used.add(match);
    return {
      name,
      driverVersion: match >= 0 ? controllers[match].driver_version.trim() : "",
      vendorId: d.vendor_id,
      deviceId: d.device_id,
      dedicatedMemory: d.dedicated_video_memory,
      sharedMemory: d.shared_system_memory,
      software: (d.flags & 2) !== 0,
    };
  });
  controllers.forEach((c, i) => {
    if (used.has(i)) return;
    out.push({ name: c.name.trim(), driverVersion: c.driver_version.trim(), vendorId: null, deviceId: null, dedicatedMemory: null, sharedMemory: null, software: false });
  });
  return out;
}

export function listMonitors(answer: GpuDisplayInfo): Monitor[] {
  return answer.monitors.map((m) => ({
    maker: m.manufacturer.trim(),
    model: m.model.trim(),
    productCode: m.product_code.trim(),
    widthCm: m.width_cm,
    heightCm: m.height_cm,
    connection: m.connection_code,
  }));
}

export function listScreens(answer: GpuDisplayInfo): Screen[] {
  return answer.display_configurations.map((s) => ({
    output: s.device_name.trim(),
    adapter: s.adapter_name.trim(),
    width: s.width,
    height: s.height,
    refreshHz: s.refresh_hz,
  }));
}

export const hex4 = (id: number | null) => (id === null ? "" : "0x" + id.toString(16).toUpperCase().padStart(4, "0"));

// The diagonal in inches of a screen of width × height centimetres.
export function diagonalInches(widthCm: number, heightCm: number): number | null {
  if (widthCm <= 0 || heightCm <= 0) return null;
  return Math.round((Math.hypot(widthCm, heightCm) / 2.54) * 10) / 10;
}

// The names of the output technologies by their code; null for unknown ones.
const CONNECTIONS: Record<number, string> = {
  0: "VGA", 1: "S-Video", 2: "Composite", 3: "Component", 4: "DVI", 5: "HDMI", 6: "LVDS", 8: "D-Jpn", 9: "SDI",
  10: "DisplayPort", 11: "eDP", 12: "UDI", 13: "UDI", 14: "SDTV", 15: "Miracast", 16: "USB", 2147483648: "internal",
};

export function connectionName(code: number): string | null {
  return CONNECTIONS[code] ?? null;
}

// The graphics adapters, monitors and screens of the GPU and display
// answer, read leniently: a missing or odd field shows as unknown.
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

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === "object" ? (v as Record<string, unknown>) : {});
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.map(rec) : []);
const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

// Adapters from the device list, with the driver version of the controller
// of the same name; controllers without a listed device follow.
export function readAdapters(answer: unknown): Adapter[] {
  const a = rec(answer);
  const controllers = list(a.gpus);
  const used = new Set<number>();
  const out: Adapter[] = list(a.dxgi_adapters).map((d) => {
    const name = str(d.description);
    const match = controllers.findIndex((c, i) => !used.has(i) && str(c.name) === name);
    if (match >= 0) used.add(match);
    return {
      name,
      driverVersion: match >= 0 ? str(controllers[match].driver_version) : "",
      vendorId: num(d.vendor_id),
      deviceId: num(d.device_id),
      dedicatedMemory: num(d.dedicated_video_memory),
      sharedMemory: num(d.shared_system_memory),
      software: ((num(d.flags) ?? 0) & 2) !== 0,
    };
  });
  controllers.forEach((c, i) => {
    if (used.has(i)) return;
    out.push({ name: str(c.name), driverVersion: str(c.driver_version), vendorId: null, deviceId: null, dedicatedMemory: null, sharedMemory: null, software: false });
  });
  return out;
}

export function readMonitors(answer: unknown): Monitor[] {
  return list(rec(answer).monitors).map((m) => ({
    maker: str(m.manufacturer),
    model: str(m.model),
    productCode: str(m.product_code),
    widthCm: num(m.width_cm) ?? 0,
    heightCm: num(m.height_cm) ?? 0,
    connection: num(m.connection_code) ?? -1,
  }));
}

export function readScreens(answer: unknown): Screen[] {
  return list(rec(answer).display_configurations).map((s) => ({
    output: str(s.device_name),
    adapter: str(s.adapter_name),
    width: num(s.width) ?? 0,
    height: num(s.height) ?? 0,
    refreshHz: num(s.refresh_hz) ?? 0,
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

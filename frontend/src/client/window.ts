// The shell's window operations on the calling page's own window.
import { invoke } from "./invoke";

export interface Rect {
  position: { x: number; y: number };
  size: { width: number; height: number };
}

export interface MonitorInfo extends Rect {
  name: string;
  workArea: Rect;
  scaleFactor: number;
}

const op = <T = void>(name: string, args?: Record<string, unknown>) => invoke<T>(`plugin:window|${name}`, args);

export const currentWindow = {
  currentMonitor: () => op<MonitorInfo | null>("current_monitor"),
  isDecorated: () => op<boolean>("is_decorated"),
  setDecorations: (value: boolean) => op("set_decorations", { value }),
  setShadow: (value: boolean) => op("set_shadow", { value }),
  isMaximized: () => op<boolean>("is_maximized"),
  isFullscreen: () => op<boolean>("is_fullscreen"),
  unmaximize: () => op("unmaximize"),
  toggleMaximize: () => op("toggle_maximize"),
  minimize: () => op("minimize"),
  setMinSize: (width: number, height: number) => op("set_min_size", { value: { width, height } }),
  setMaxSize: (size: { width: number; height: number } | null) => op("set_max_size", { value: size }),
  setSize: (width: number, height: number) => op("set_size", { value: { width, height } }),
  setPosition: (x: number, y: number) => op("set_position", { value: { x, y } }),
  setResizable: (value: boolean) => op("set_resizable", { value }),
  isResizable: () => op<boolean>("is_resizable"),
  startDragging: () => op("start_dragging"),
};

export const appVersion = () => invoke<string>("plugin:app|version");

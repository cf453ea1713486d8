// Zoom and pan of a pinned picture. The picture is drawn at device pixels
// at zoom 1; zooming keeps the point under the pointer in place.
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 8;

export interface View {
  zoom: number;
  x: number; // the picture's top-left corner in CSS pixels of the page
  y: number;
}

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

// One wheel notch multiplies or divides by 1.1.
export function zoomAt(view: View, factor: number, px: number, py: number): View {
  const zoom = clampZoom(view.zoom * factor);
  const k = zoom / view.zoom;
  return { zoom, x: px - (px - view.x) * k, y: py - (py - view.y) * k };
}

export function panBy(view: View, dx: number, dy: number): View {
  return { ...view, x: view.x + dx, y: view.y + dy };
}

// The picture's size in CSS pixels at a zoom, for a page of `ratio` device
// pixels per CSS pixel.
export function drawnSize(width: number, height: number, zoom: number, ratio: number): { width: number; height: number } {
  const r = ratio > 0 && Number.isFinite(ratio) ? ratio : 1;
  return { width: (width / r) * zoom, height: (height / r) * zoom };
}

// Zoom 1, centred in the page.
export function resetView(width: number, height: number, pageWidth: number, pageHeight: number, ratio: number): View {
  const size = drawnSize(width, height, 1, ratio);
  return { zoom: 1, x: (pageWidth - size.width) / 2, y: (pageHeight - size.height) / 2 };
}

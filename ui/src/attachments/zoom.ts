// The preview's zoom arithmetic, apart from the DOM so its edges can be checked.

export const kImageZoomMax = 8;
export const kPdfZoomSteps = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];
export const kPdfPixelBudget = 16_000_000;

// Fit of an image into the stage less 32 px each way, never enlarged beyond its natural size.
export function imageFit(stageW: number, stageH: number, naturalW: number, naturalH: number): number {
  const w = naturalW > 0 ? naturalW : 800;
  const h = naturalH > 0 ? naturalH : 600;
  return Math.max(0, Math.min(1, (stageW - 32) / w, (stageH - 32) / h));
}

// One wheel step on the image: delta in pixels (lines count as 30 px). Below 1.02 snaps back to
// exactly 1 so the fitted view is reachable again.
export function wheelZoom(zoom: number, deltaY: number, deltaMode: number): number {
  const px = deltaMode === 1 ? deltaY * 30 : deltaY;
  let next = zoom * Math.exp(-0.0025 * px);
  next = Math.min(kImageZoomMax, Math.max(1, next));
  if (next < 1.02) return 1;
  return Math.round(next * 100) / 100;
}

// The scroll offset that keeps the point under the pointer in place when the zoom changes.
export function keepPointScroll(scroll: number, pointer: number, from: number, to: number): number {
  return ((scroll + pointer) * to) / from - pointer;
}

export function pdfZoomStep(zoom: number, direction: 1 | -1): number {
  if (direction > 0) return kPdfZoomSteps.find((s) => s > zoom + 1e-9) ?? kPdfZoomSteps[kPdfZoomSteps.length - 1];
  const lower = kPdfZoomSteps.filter((s) => s < zoom - 1e-9);
  return lower.length ? lower[lower.length - 1] : kPdfZoomSteps[0];
}

// Display width of the PDF pages: the stage less 48 px, kept within 200..1100, times the zoom.
export function pdfPageWidth(stageW: number, zoom: number): number {
  return Math.min(1100, Math.max(200, stageW - 48)) * zoom;
}

// Canvas pixels per display pixel: the device ratio, but never more than the page's budget
// allows, and at least a quarter.
export function pdfPixelRatio(displayW: number, displayH: number, deviceRatio: number): number {
  const budget = Math.sqrt(kPdfPixelBudget / Math.max(1, displayW * displayH));
  return Math.max(0.25, Math.min(deviceRatio || 1, budget));
}

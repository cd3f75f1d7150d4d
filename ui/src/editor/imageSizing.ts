// Image sizes of a message: what an image of a given natural size becomes at sending, and how
// large the whole message will roughly be. The editor and the draft keep the originals; the core
// resizes when it sends.
import type { ImageSize } from '../prefs';

export type ImageChoice = ImageSize | 'custom';

export const kSizeChoices: ImageSize[] = ['small', 'medium', 'large', 'original'];
const kLonger: Record<Exclude<ImageSize, 'original'>, number> = { small: 640, medium: 1024, large: 1600 };

export interface Target {
  // What the editor shows for a custom width (null: the natural size, fitted to the editor).
  shownWidth: number | null;
  width: number;
  height: number;
}

// `choice` is the image's own choice (null: the message default applies).
export function imageTarget(w: number, h: number, choice: ImageChoice | null, customWidth: number | null, messageDefault: ImageSize): Target {
  w = Math.max(1, Math.round(w));
  h = Math.max(1, Math.round(h));
  if (choice === 'custom' && customWidth && customWidth > 0) {
    const shown = Math.min(Math.round(customWidth), w);
    const sent = Math.min(shown * 2, w);
    return { shownWidth: shown, width: sent, height: Math.max(1, Math.round((h * sent) / w)) };
  }
  const size = choice && choice !== 'custom' ? choice : messageDefault;
  if (size === 'original') return { shownWidth: null, width: w, height: h };
  const limit = kLonger[size];
  const longer = Math.max(w, h);
  if (longer <= limit) return { shownWidth: null, width: w, height: h };
  const f = limit / longer;
  return { shownWidth: null, width: Math.max(1, Math.round(w * f)), height: Math.max(1, Math.round(h * f)) };
}

// Bytes a base64 data URL decodes to.
export function dataUrlBytes(src: string): number {
  const comma = src.indexOf(',');
  if (comma < 0) return 0;
  const body = src.slice(comma + 1).replace(/\s+/g, '');
  const pad = body.endsWith('==') ? 2 : body.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((body.length * 3) / 4) - pad);
}

export interface EstimateImage {
  src: string;
  natural: { w: number; h: number } | null;
  target: { width: number; height: number } | null;
}

// A rough size of the message as sent: the text twice (plain and HTML) with headers, the
// attachments and images in base64, each distinct image once.
export function estimateBytes(textLength: number, attachmentBytes: number, images: EstimateImage[]): number {
  let total = 2 * (textLength * 2 + 2048) + 1.37 * attachmentBytes;
  const seen = new Set<string>();
  for (const img of images) {
    const pixels = img.target ? img.target.width * img.target.height : -1;
    const key = `${img.src.length}|${img.src.slice(-64)}|${pixels}`;
    if (seen.has(key)) continue;
    seen.add(key);
    let bytes = dataUrlBytes(img.src);
    const raster = /^data:image\/(?:jpe?g|png)[;,]/i.test(img.src);
    if (raster && img.natural && img.target) {
      const natural = img.natural.w * img.natural.h;
      const area = img.target.width * img.target.height;
      if (area < natural && natural > 0) bytes = Math.min(bytes, bytes * (area / natural), area * 0.45);
    }
    total += 1.37 * bytes;
  }
  return total;
}

export function formatEstimate(bytes: number, locale: string): string {
  const mb = bytes / (1024 * 1024);
  if (mb >= 0.95) return `${mb.toLocaleString(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} MB`;
  return `${Math.max(1, Math.round(bytes / 1024)).toLocaleString(locale)} KB`;
}

// Natural sizes learnt when images load, for the most recent 40.
const kCacheSize = 40;
const naturals = new Map<string, { w: number; h: number }>();
const cacheKey = (src: string) => `${src.length}|${src.slice(0, 64)}|${src.slice(-64)}`;

export function learnNatural(src: string, w: number, h: number): void {
  if (!src || w <= 0 || h <= 0) return;
  const k = cacheKey(src);
  naturals.delete(k);
  naturals.set(k, { w, h });
  while (naturals.size > kCacheSize) naturals.delete(naturals.keys().next().value as string);
}

export function naturalOf(src: string): { w: number; h: number } | null {
  return naturals.get(cacheKey(src)) ?? null;
}

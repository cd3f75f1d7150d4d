// Work on a body's HTML outside the editor: what is sent or saved, the fields still to fill in,
// the message image size a reopened draft carries, and the inline images for the estimate. All
// parsing happens in an inert document.
import type { ImageSize } from '../prefs';

const parse = (html: string) => new DOMParser().parseFromString(`<!doctype html><body>${html}</body>`, 'text/html').body;
const kSizes = ['small', 'medium', 'large', 'original'];

// Template-field marks removed with their text kept; every inline data image without its own
// size stamped with the message's size (the core resizes at sending, the draft keeps originals).
export function outgoingHtml(html: string, messageSize: ImageSize): string {
  const body = parse(html);
  for (const m of [...body.querySelectorAll('mark[data-tpl-field]')]) m.replaceWith(...m.childNodes);
  for (const img of body.querySelectorAll('img')) {
    if (!(img.getAttribute('src') ?? '').startsWith('data:')) continue;
    if (img.hasAttribute('data-size') && !img.hasAttribute('data-size-auto')) continue;
    img.setAttribute('data-size', messageSize);
    img.setAttribute('data-size-auto', '');
  }
  return body.innerHTML;
}

// Names of the fields that still hold their bracketed placeholder, once each, in order.
export function unfilledFields(html: string): string[] {
  const out: string[] = [];
  for (const m of parse(html).querySelectorAll('mark[data-tpl-field]')) {
    const name = m.getAttribute('data-tpl-field') ?? '';
    if (/^\[[^\]]*\]$/.test(m.textContent ?? '') && !out.includes(name)) out.push(name);
  }
  return out;
}

// The message size a saved body was stamped with: the first image carrying data-size-auto.
export function stampedImageSize(html: string): ImageSize | null {
  if (!html.includes('data-size-auto')) return null;
  const v = parse(html).querySelector('img[data-size-auto]')?.getAttribute('data-size') ?? '';
  return kSizes.includes(v) ? (v as ImageSize) : null;
}

export interface BodyImage {
  src: string;
  choice: string | null;
  width: number | null;
}

export function inlineImages(html: string): BodyImage[] {
  if (!html.includes('data:')) return [];
  return [...parse(html).querySelectorAll('img')]
    .filter((i) => (i.getAttribute('src') ?? '').startsWith('data:'))
    .map((i) => ({ src: i.getAttribute('src')!, choice: i.hasAttribute('data-size-auto') ? null : i.getAttribute('data-size'), width: Number(i.getAttribute('width')) || null }));
}

export function textLength(html: string): number {
  return (parse(html).textContent ?? '').length;
}

export const isEmptyHtml = (html: string) => !html.replace(/<[^>]*>|&nbsp;|\s/g, '') && !/<img\b/i.test(html);

// String-level readings of the editor's HTML for the aids: its text, and the count of top-level
// elements of a prefix. They never build DOM, so they run anywhere and nothing they read can act.
import { decodeEntities } from '../../mail/folding';

const kVoid = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);
const kBlockEnd = /<\/(p|div|li|h[1-6]|blockquote|pre|tr|table|ul|ol)\s*>|<br\s*\/?>|<hr\s*\/?>/gi;

// The text of an HTML fragment: block ends and line breaks become new lines, tags go, entities
// are decoded; script and style contents are dropped whole.
export function htmlText(html: string): string {
  const text = html
    .replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(kBlockEnd, '\n')
    .replace(/<[^>]*>/g, '');
  return decodeEntities(text)
    .replace(/[ \t\u00a0]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

// How many elements open at the top level of `html` (a prefix of the editor's own output, so
// tags are well formed); text between top-level elements does not count.
export function topLevelBlocks(html: string): number {
  let depth = 0;
  let count = 0;
  for (const m of html.replace(/<!--[\s\S]*?-->/g, '').matchAll(/<(\/?)([a-zA-Z][a-zA-Z0-9-]*)[^>]*?(\/?)>/g)) {
    const [, closing, rawName, selfClosing] = m;
    const name = rawName.toLowerCase();
    if (closing) {
      depth = Math.max(0, depth - 1);
      continue;
    }
    if (depth === 0) count++;
    if (!selfClosing && !kVoid.has(name)) depth++;
  }
  return count;
}

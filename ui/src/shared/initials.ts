// Initials and the colour of the round avatar shown for people in lists and cards.

function pieces(text: string): string[] {
  return text
    .split(/[\s._+-]+/u)
    .map((p) => p.replace(/[^\p{L}\p{N}]/gu, ''))
    .filter(Boolean);
}

export function initials(name: string | null | undefined, address?: string | null): string {
  const cleaned = (name ?? '').replace(/<[^>]*>|\([^)]*\)|"/g, ' ').trim();
  let parts = cleaned.includes('@') ? [] : pieces(cleaned);
  if (!parts.length) {
    const source = address && address.trim() ? address : (name ?? '');
    parts = pieces(source.split('@')[0] ?? '');
  }
  if (!parts.length) return '?';
  const first = [...parts[0]][0];
  const last = parts.length > 1 ? [...parts[parts.length - 1]][0] : '';
  return (first + last).toLocaleUpperCase();
}

// 32-bit FNV-1a over the code points of the trimmed, lower-cased key.
export function fnv1a(key: string): number {
  let h = 2166136261;
  for (const ch of key.trim().toLowerCase()) {
    h ^= ch.codePointAt(0)!;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function avatarHue(key: string): number {
  return (fnv1a(key) % 18) * 20;
}

export function avatarColors(key: string, dark: boolean): { background: string; color: string } {
  const hue = avatarHue(key);
  return dark
    ? { background: `hsl(${hue}, 32%, 30%)`, color: `hsl(${hue}, 80%, 87%)` }
    : { background: `hsl(${hue}, 70%, 90%)`, color: `hsl(${hue}, 55%, 30%)` };
}

// The gallery's rules apart from React: item keys, scope values, kind choice and selection.

export type GalleryKind = 'document' | 'image' | 'sheet' | 'archive' | 'other';
export const kGalleryKinds: GalleryKind[] = ['document', 'image', 'sheet', 'archive', 'other'];
export const kGalleryPage = 200;

export interface GalleryItem {
  messageId: number;
  index: number;
  name: string;
  size: number;
  date: number;
  kind: GalleryKind;
  cached: boolean;
  available: boolean;
  fromName: string | null;
  fromAddr: string | null;
  subject: string | null;
  folderId: number | null;
  mime?: string;
}

export const itemKey = (i: { messageId: number; index: number }) => `${i.messageId}:${i.index}`;

export type Scope = { kind: 'all' } | { kind: 'account' | 'folder'; id: number } | { kind: 'person'; address: string };

export function scopeValue(s: Scope): string {
  if (s.kind === 'all') return 'all';
  if (s.kind === 'person') return `person:${s.address}`;
  return `${s.kind}:${s.id}`;
}

export function parseScopeValue(v: string): Scope {
  const [kind, ...rest] = v.split(':');
  const tail = rest.join(':');
  if ((kind === 'account' || kind === 'folder') && /^\d+$/.test(tail)) return { kind, id: Number(tail) };
  if (kind === 'person' && tail.trim()) return { kind: 'person', address: tail.trim().toLowerCase() };
  return { kind: 'all' };
}

// A chip toggles its kind; all five chosen is the same as none.
export function toggleKind(chosen: GalleryKind[], kind: GalleryKind): GalleryKind[] {
  const next = chosen.includes(kind) ? chosen.filter((k) => k !== kind) : [...chosen, kind];
  return next.length === kGalleryKinds.length ? [] : kGalleryKinds.filter((k) => next.includes(k));
}

// A click on a tile's checkbox: Shift selects the range from the last clicked tile in shown
// order; otherwise the tile toggles.
export function clickSelect(shown: string[], selected: Set<string>, last: string | null, key: string, shift: boolean): Set<string> {
  const out = new Set(selected);
  const from = last === null ? -1 : shown.indexOf(last);
  const to = shown.indexOf(key);
  if (shift && from >= 0 && to >= 0) {
    const [a, b] = from < to ? [from, to] : [to, from];
    for (let i = a; i <= b; i++) out.add(shown[i]);
    return out;
  }
  if (out.has(key)) out.delete(key);
  else out.add(key);
  return out;
}

export type TileState = 'busy' | 'cached' | 'remote' | 'unavailable';
export function tileState(i: GalleryItem, busy: boolean, downloaded: boolean): TileState {
  if (busy) return 'busy';
  if (i.cached || downloaded) return 'cached';
  return i.available ? 'remote' : 'unavailable';
}

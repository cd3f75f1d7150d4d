// The palette's scoring, its recent list and the ordering of its entries, apart from the view.
import { read, write } from '../prefs';
import { statusName } from '../tickets/model';
import { fold } from './shortcuts';

export type PaletteGroup = 'recent' | 'actions' | 'goto' | 'folders' | 'tickets' | 'clients' | 'search';

export interface PaletteTarget {
  kind: 'action' | 'box' | 'folder' | 'ticket' | 'company' | 'contact';
  id: string | number;
  companyId?: number;
}

export interface PaletteEntry {
  key: string;
  group: PaletteGroup;
  label: string;
  sub?: string;
  keys?: string;
  icon?: string;
  target: PaletteTarget;
  run: () => void;
}

export type RecentEntry = Pick<PaletteEntry, 'key' | 'label' | 'sub' | 'icon' | 'target'>;

const kRecentKey = 'quillmar.palette.recent';
export const kRecentMax = 8;

function isRecent(v: unknown): v is RecentEntry {
  const r = v as RecentEntry;
  return !!r && typeof r === 'object' && typeof r.key === 'string' && typeof r.label === 'string' && !!r.target && typeof r.target === 'object';
}

export function loadRecent(): RecentEntry[] {
  try {
    const v: unknown = JSON.parse(read(kRecentKey) ?? '[]');
    return Array.isArray(v) && v.every(isRecent) ? v.slice(0, kRecentMax) : [];
  } catch {
    return [];
  }
}

export function rememberRecent(entry: PaletteEntry): void {
  if (entry.key === 'act:searchall') return;
  const item: RecentEntry = { key: entry.key, label: entry.label, sub: entry.sub, icon: entry.icon, target: entry.target };
  const list = [item, ...loadRecent().filter((r) => r.key !== entry.key)].slice(0, kRecentMax);
  write(kRecentKey, JSON.stringify(list));
}

const kBoundary = new Set([' ', '"', '„', '“', '(', '/', ':', '·', '-']);

// 3 for a word at the very start, 2 after a boundary, 1 elsewhere; 0 when any word is missing.
export function scoreText(text: string, query: string): number {
  const hay = fold(text);
  const words = fold(query).split(/\s+/).filter(Boolean);
  if (!words.length) return 0;
  let score = 0;
  for (const w of words) {
    let best = 0;
    let at = hay.indexOf(w);
    if (at < 0) return 0;
    while (at >= 0) {
      const s = at === 0 ? 3 : kBoundary.has(hay[at - 1]) || /\s/.test(hay[at - 1]) ? 2 : 1;
      best = Math.max(best, s);
      if (best === 3) break;
      at = hay.indexOf(w, at + 1);
    }
    score += best;
  }
  return score;
}

export function scoreEntry(e: Pick<PaletteEntry, 'label' | 'sub'>, query: string): number {
  const label = scoreText(e.label, query);
  const both = e.sub ? scoreText(`${e.label} ${e.sub}`, query) - 1 : 0;
  return Math.max(label, both);
}

// Matching entries, recently chosen first (newest first), then by score.
export function rankEntries<T extends PaletteEntry>(entries: T[], query: string, recent: RecentEntry[]): T[] {
  const order = new Map(recent.map((r, i) => [r.key, i]));
  return entries
    .map((e) => ({ e, s: scoreEntry(e, query) }))
    .filter((x) => x.s > 0)
    .sort((a, b) => {
      const ra = order.get(a.e.key) ?? Infinity;
      const rb = order.get(b.e.key) ?? Infinity;
      if (ra !== rb) return ra - rb;
      return b.s - a.s;
    })
    .map((x) => x.e);
}

// The list for an empty query: up to five recent entries (the ones that run on their own are kept;
// folders, boxes and actions only while they are still offered), then the fixed entries but folders.
export function emptyQueryList(fixed: PaletteEntry[], recent: RecentEntry[], revive: (r: RecentEntry) => PaletteEntry | null): PaletteEntry[] {
  const byKey = new Map(fixed.map((e) => [e.key, e]));
  const recents: PaletteEntry[] = [];
  for (const r of recent) {
    if (recents.length >= 5) break;
    const direct = ['ticket', 'company', 'contact'].includes(r.target.kind);
    const found = direct ? revive(r) : byKey.get(r.key);
    if (found) recents.push({ ...found, group: 'recent' });
  }
  const shown = new Set(recents.map((e) => e.key));
  return [...recents, ...fixed.filter((e) => e.group !== 'folders' && !shown.has(e.key))];
}

// The list for a query: matching fixed entries other than folders, then the search results, then
// at most six folders; entries in the recent list move to the front under "Recent".
export function queryList(fixed: PaletteEntry[], results: PaletteEntry[], query: string, recent: RecentEntry[]): PaletteEntry[] {
  const ranked = rankEntries(fixed, query, recent);
  const list = [...ranked.filter((e) => e.group !== 'folders'), ...results, ...ranked.filter((e) => e.group === 'folders').slice(0, 6)];
  const recentKeys = new Set(recent.map((r) => r.key));
  const front = list.filter((e) => recentKeys.has(e.key)).map((e) => ({ ...e, group: 'recent' as const }));
  return [...front, ...list.filter((e) => !recentKeys.has(e.key))];
}

// A query that looks up a ticket by number: digits with or without "#".
export function ticketNumber(query: string): number | null {
  const m = /^#?(\d+)$/.exec(query.trim());
  return m ? Number(m[1]) : null;
}

// A found ticket's second line: its number, who it is from and its status in words.
export function ticketSubLine(t: { id: number; number?: number; contactName?: string; clientName?: string; clientEmail?: string; status?: string }): string {
  return [`#${t.number ?? t.id}`, t.contactName || t.clientName || t.clientEmail, t.status ? statusName(t.status) : null].filter(Boolean).join(' · ');
}

// The sidebar preferences record and its rules, apart from React: reading a stored record
// leniently, the widths' limits, applying a stored order, and the per-computer folder badges.

export type CounterMode = 'mix' | 'unread' | 'all' | 'tickets' | 'none';
const kModes = new Set<CounterMode>(['unread', 'all', 'tickets', 'none']);
export const kExpandSections = ['vip', 'categories', 'saved'] as const;
export type ExpandSection = (typeof kExpandSections)[number];

export interface SidebarPrefs {
  order: Record<string, string[]>;
  width: number;
  listWidth: number;
  perItem: Record<string, CounterMode>;
  expanded: Partial<Record<ExpandSection, boolean>>;
}

export const kPrefsKey = 'ui.sidebar.prefs';
export const kSidebarWidth = { def: 220, min: 180, max: 480 };
export const kListWidth = { def: 400, min: 320, max: 1200 };
// Room the reader keeps beside the list.
export const kDetailMin = 420;
// Up to this width the sidebar has no room for sizes.
export const kNarrowSidebar = 259;

export const clampWidth = (px: number) => Math.round(Math.min(kSidebarWidth.max, Math.max(kSidebarWidth.min, px)));
export const clampStoredListWidth = (px: number) => Math.round(Math.min(kListWidth.max, Math.max(kListWidth.min, px)));

// The list width shown: the stored or live value within 320 and what the window leaves.
export function shownListWidth(wanted: number, windowWidth: number, sidebarWidth: number): number {
  const max = Math.max(kListWidth.min, windowWidth - sidebarWidth - kDetailMin);
  return Math.round(Math.min(max, Math.max(kListWidth.min, wanted)));
}

export function defaultPrefs(): SidebarPrefs {
  return { order: {}, width: kSidebarWidth.def, listWidth: kListWidth.def, perItem: {}, expanded: {} };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// A stored record (JSON text or a value): whatever is not valid falls back to its default, field
// by field, so one damaged entry never costs the user the rest.
export function parsePrefs(stored: unknown): SidebarPrefs {
  let v = stored;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return defaultPrefs();
    }
  }
  const out = defaultPrefs();
  if (!isObject(v)) return out;
  if (isObject(v.order)) {
    for (const [scope, list] of Object.entries(v.order)) {
      if (Array.isArray(list)) out.order[scope] = list.filter((k): k is string => typeof k === 'string');
    }
  }
  if (typeof v.width === 'number' && Number.isFinite(v.width)) out.width = clampWidth(v.width);
  if (typeof v.listWidth === 'number' && Number.isFinite(v.listWidth)) out.listWidth = clampStoredListWidth(v.listWidth);
  if (isObject(v.perItem)) {
    for (const [key, mode] of Object.entries(v.perItem)) if (kModes.has(mode as CounterMode)) out.perItem[key] = mode as CounterMode;
  }
  if (isObject(v.expanded)) {
    for (const s of kExpandSections) if (typeof v.expanded[s] === 'boolean') out.expanded[s] = v.expanded[s] as boolean;
  }
  return out;
}

// VIP people start collapsed; categories and saved searches open unless explicitly closed.
export function isExpanded(prefs: SidebarPrefs, section: ExpandSection): boolean {
  const v = prefs.expanded[section];
  return section === 'vip' ? v === true : v !== false;
}

// The stored keys that still exist in stored order, then every other item in natural order.
export function applyOrder<T>(stored: string[] | undefined, items: T[], key: (item: T) => string): T[] {
  if (!stored || !stored.length) return items;
  const byKey = new Map(items.map((it) => [key(it), it] as const));
  const out: T[] = [];
  const used = new Set<string>();
  for (const k of stored) {
    const it = byKey.get(k);
    if (it !== undefined && !used.has(k)) {
      out.push(it);
      used.add(k);
    }
  }
  for (const it of items) if (!used.has(key(it))) out.push(it);
  return out;
}

// The key list after moving `source` before or after `target`.
export function moveKey(keys: string[], source: string, target: string, after: boolean): string[] {
  if (source === target || !keys.includes(source) || !keys.includes(target)) return keys;
  const rest = keys.filter((k) => k !== source);
  const at = rest.indexOf(target) + (after ? 1 : 0);
  return [...rest.slice(0, at), source, ...rest.slice(at)];
}

// Alt+Arrow: the key swapped with its neighbour, or the same list at an end.
export function swapKey(keys: string[], key: string, direction: -1 | 1): string[] {
  const i = keys.indexOf(key);
  const j = i + direction;
  if (i < 0 || j < 0 || j >= keys.length) return keys;
  const out = [...keys];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

// The scope name of one folder level.
export const folderScope = (accountId: number, parentPath: string | null | undefined) => `f:${accountId}:${parentPath ?? ''}`;

export interface FolderBadgePrefs {
  unread: boolean;
  all: boolean;
  size: boolean;
}

export const kBadgesKey = 'quillmar.folderBadges';

export function parseBadges(text: string | null | undefined): FolderBadgePrefs {
  const out: FolderBadgePrefs = { unread: true, all: true, size: true };
  if (!text) return out;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return out;
  }
  if (!isObject(v)) return out;
  for (const k of ['unread', 'all', 'size'] as const) if (typeof v[k] === 'boolean') out[k] = v[k] as boolean;
  return out;
}

export function readBadges(): FolderBadgePrefs {
  try {
    return parseBadges(globalThis.localStorage?.getItem(kBadgesKey));
  } catch {
    return parseBadges(null);
  }
}

export function writeBadges(b: FolderBadgePrefs): void {
  try {
    globalThis.localStorage?.setItem(kBadgesKey, JSON.stringify(b));
  } catch {
    // A full or refused storage keeps the switch for this page only.
  }
  if (typeof window !== 'undefined') window.dispatchEvent(new Event('quillmar:folder-badges'));
}

// Collapse state of one account's tree on this computer.
export const collapseKey = (accountId: number) => `quillmar.sidebar.folders.${accountId}`;

export function readCollapsed(accountId: number): Record<string, boolean> {
  try {
    const v = JSON.parse(globalThis.localStorage?.getItem(collapseKey(accountId)) ?? '{}') as unknown;
    if (!isObject(v)) return {};
    const out: Record<string, boolean> = {};
    for (const [k, b] of Object.entries(v)) if (typeof b === 'boolean') out[k] = b;
    return out;
  } catch {
    return {};
  }
}

export function writeCollapsed(accountId: number, state: Record<string, boolean>): void {
  try {
    globalThis.localStorage?.setItem(collapseKey(accountId), JSON.stringify(state));
  } catch {
    // Kept for this page only.
  }
}

// A node without a stored state starts collapsed when it has many children.
export const kCollapseChildren = 50;
export function nodeCollapsed(state: Record<string, boolean>, path: string, childCount: number): boolean {
  const v = state[path];
  return v === undefined ? childCount > kCollapseChildren : v;
}

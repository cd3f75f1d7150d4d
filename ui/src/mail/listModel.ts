// The message list's plain logic: active filters, rows hidden while an action moves them,
// keeping the open message under a filter, stable row objects across reloads, and the window of
// rows that exist in the DOM.
import type { MailFilter, MessageRow } from './types';

export function filterActive(f: MailFilter): boolean {
  return activeParts(f) > 0;
}

// The five flags, the label, the date range and the categories count once each.
export function activeParts(f: MailFilter): number {
  let n = 0;
  for (const k of ['flagged', 'unread', 'important', 'attachments', 'vip'] as const) if (f[k]) n++;
  if (f.label !== undefined) n++;
  if (f.dateFrom !== undefined || f.dateTo !== undefined) n++;
  if (f.categories && f.categories.length) n++;
  return n;
}

// Rows an action is moving away: hidden at once, shown again when the action fails for them.
export class HiddenRows {
  private ids = new Set<number>();
  constructor(private readonly changed: () => void = () => undefined) {}
  has(id: number): boolean {
    return this.ids.has(id);
  }
  get size(): number {
    return this.ids.size;
  }
  hide(ids: Iterable<number>): void {
    let any = false;
    for (const id of ids) if (!this.ids.has(id)) (this.ids.add(id), (any = true));
    if (any) this.changed();
  }
  show(ids: Iterable<number>): void {
    let any = false;
    for (const id of ids) any = this.ids.delete(id) || any;
    if (any) this.changed();
  }
  clear(): void {
    if (!this.ids.size) return;
    this.ids.clear();
    this.changed();
  }
  // After a reload only ids the list still returns stay hidden.
  shrinkTo(present: Iterable<number>): void {
    const keep = new Set(present);
    const before = this.ids.size;
    for (const id of [...this.ids]) if (!keep.has(id)) this.ids.delete(id);
    if (this.ids.size !== before) this.changed();
  }
}

export interface MoveItemResult {
  messageId: number;
  ok: boolean;
  skipped?: boolean;
  error?: string | null;
}

// What a move's per-message answer means for the list: which rows come back and which moved.
export function moveOutcome(asked: number[], results: unknown): { reshow: number[]; moved: number[]; failed: MoveItemResult[] } {
  const list = Array.isArray(results) ? (results as MoveItemResult[]) : [];
  const byId = new Map(list.map((r) => [r.messageId, r]));
  const reshow: number[] = [];
  const moved: number[] = [];
  const failed: MoveItemResult[] = [];
  for (const id of asked) {
    const r = byId.get(id);
    if (r && r.ok && !r.skipped) moved.push(id);
    else {
      reshow.push(id);
      failed.push(r ?? { messageId: id, ok: false, error: null });
    }
  }
  return { reshow, moved, failed };
}

const newestFirst = (a: MessageRow, b: MessageRow) => b.date - a.date || b.id - a.id;

// The rows shown: hidden ones dropped; under a filter the open message stays (shown as read under
// the Unread filter) at its date position even when it no longer matches.
export function shownRows(rows: MessageRow[], hidden: HiddenRows, filter: MailFilter, open: MessageRow | null): MessageRow[] {
  const out = rows.filter((r) => !hidden.has(r.id));
  if (!open || !filterActive(filter) || hidden.has(open.id)) return out;
  const at = out.findIndex((r) => r.id === open.id);
  const kept = filter.unread ? { ...open, seen: true } : open;
  if (at >= 0) {
    if (filter.unread && !out[at].seen) out[at] = { ...out[at], seen: true };
    return out;
  }
  let i = out.findIndex((r) => newestFirst(kept, r) < 0);
  if (i < 0) i = out.length;
  out.splice(i, 0, kept);
  return out;
}

// Keeps a row object when its data did not change, so memoised rows skip re-rendering.
export function stabilize(previous: Map<number, { key: string; row: MessageRow }>, rows: MessageRow[]): { rows: MessageRow[]; cache: Map<number, { key: string; row: MessageRow }> } {
  const cache = new Map<number, { key: string; row: MessageRow }>();
  const out = rows.map((r) => {
    const key = JSON.stringify(r);
    const old = previous.get(r.id);
    const row = old && old.key === key ? old.row : r;
    cache.set(r.id, { key, row });
    return row;
  });
  return { rows: out, cache };
}

// --- windowing ----------------------------------------------------------------------------

export type ListItem = { kind: 'head'; key: string; count: number; collapsed: boolean } | { kind: 'row'; row: MessageRow; group: string | null };

export interface Layout {
  items: ListItem[];
  tops: number[]; // top of each item
  heads: number[]; // indices of the group headings, in order
  height: number;
}

export function layout(items: ListItem[], rowHeight: number, headHeight: number): Layout {
  const tops: number[] = [];
  const heads: number[] = [];
  let y = 0;
  items.forEach((it, i) => {
    tops.push(y);
    if (it.kind === 'head') heads.push(i);
    y += it.kind === 'head' ? headHeight : rowHeight;
  });
  return { items, tops, heads, height: y };
}

// The first and last index (exclusive) of items touching [top - overscan, top + view + overscan].
export function windowRange(l: Layout, scrollTop: number, viewport: number, overscan: number): [number, number] {
  const lo = Math.max(0, scrollTop - overscan);
  const hi = scrollTop + viewport + overscan;
  let a = 0;
  let b = l.tops.length;
  while (a < b) {
    const m = (a + b) >> 1;
    if (l.tops[m + 1] !== undefined && l.tops[m + 1] <= lo) a = m + 1;
    else b = m;
  }
  let end = a;
  while (end < l.tops.length && l.tops[end] < hi) end++;
  return [a, end];
}

// The group heading in force at a scroll position (for the sticky heading).
export function groupAt(l: Layout, scrollTop: number): string | null {
  // Only the headings are walked: a whole folder has a hundred thousand rows but few groups.
  let key: string | null = null;
  for (const i of l.heads) {
    if (l.tops[i] > scrollTop) break;
    const it = l.items[i];
    if (it.kind === 'head') key = it.key;
  }
  return key;
}

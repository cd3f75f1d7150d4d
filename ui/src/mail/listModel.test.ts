import { describe, expect, it } from 'vitest';
import { HiddenRows, activeParts, layout, moveOutcome, shownRows, stabilize, windowRange, type ListItem } from './listModel';
import type { MessageRow } from './types';

const row = (id: number, date: number, extra: Partial<MessageRow> = {}): MessageRow => ({ id, accountId: 1, folderId: 1, date, subject: `s${id}`, fromName: '', fromAddr: 'a@b.pl', seen: true, flagged: false, ...extra });

describe('rows hidden by a move', () => {
  it('come back for each message the move failed or skipped, and stay hidden for moved ones', () => {
    const hidden = new HiddenRows();
    hidden.hide([1, 2, 3, 4]);
    const out = moveOutcome([1, 2, 3, 4], [
      { messageId: 1, ok: true },
      { messageId: 2, ok: false, error: 'NO [TRYCREATE]' },
      { messageId: 3, ok: true, skipped: true },
    ]);
    hidden.show(out.reshow);
    expect(out.moved).toEqual([1]);
    expect(out.reshow).toEqual([2, 3, 4]); // 4 had no answer at all
    const rows = shownRows([row(1, 10), row(2, 9), row(3, 8), row(4, 7)], hidden, {}, null);
    expect(rows.map((r) => r.id)).toEqual([2, 3, 4]);
  });

  it('shrink to rows the reloaded list still returns', () => {
    const hidden = new HiddenRows();
    hidden.hide([1, 2]);
    hidden.shrinkTo([2, 5]);
    expect(hidden.has(1)).toBe(false);
    expect(hidden.has(2)).toBe(true);
  });

  it('treat a failed whole answer as every message failed', () => {
    expect(moveOutcome([7, 8], 'not a list').reshow).toEqual([7, 8]);
  });
});

describe('the open message under a filter', () => {
  it('stays at its date position, shown as read, under the Unread filter', () => {
    const open = row(5, 50, { seen: false });
    const rows = shownRows([row(9, 90), row(3, 30)], new HiddenRows(), { unread: true }, open);
    expect(rows.map((r) => r.id)).toEqual([9, 5, 3]);
    expect(rows[1].seen).toBe(true);
  });
  it('orders ties by the higher id first', () => {
    const rows = shownRows([row(9, 50), row(3, 50)], new HiddenRows(), { flagged: true }, row(5, 50));
    expect(rows.map((r) => r.id)).toEqual([9, 5, 3]);
  });
  it('is not added without a filter', () => {
    expect(shownRows([row(9, 90)], new HiddenRows(), {}, row(5, 50)).map((r) => r.id)).toEqual([9]);
  });
});

describe('list helpers', () => {
  it('count active filter parts once per kind', () => {
    expect(activeParts({ flagged: true, unread: true, label: 0, dateFrom: 1, dateTo: 2, categories: [1, 2] })).toBe(5);
    expect(activeParts({ categories: [] })).toBe(0);
  });

  it('keep unchanged row objects across a reload', () => {
    const first = stabilize(new Map(), [row(1, 10), row(2, 9)]);
    const second = stabilize(first.cache, [row(1, 10), row(2, 9, { seen: false })]);
    expect(second.rows[0]).toBe(first.rows[0]);
    expect(second.rows[1]).not.toBe(first.rows[1]);
  });

  it('put only rows near the viewport in the window', () => {
    const one = row(1, 1);
    const items: ListItem[] = Array.from({ length: 20_000 }, () => ({ kind: 'row', row: one, group: null }));
    const l = layout(items, 60, 28);
    const [a, b] = windowRange(l, 60 * 10_000, 900, 600);
    expect(a).toBe(10_000 - 10);
    expect(b - a).toBeLessThan(60);
    expect(windowRange(l, 0, 900, 600)).toEqual([0, 25]);
  });
});

import { describe, expect, it } from 'vitest';
import { applyOrder } from './prefs';
import { boxMode, boxNumbers } from './boxes';
import { counterParts } from './counters';
import { sidebarTree } from './tree';
import type { SideAccount, SideFolder } from './types';

const f = (id: number, path: string, o: Partial<SideFolder> = {}): SideFolder => {
  const at = path.lastIndexOf('/');
  return { id, name: path, path, parentPath: at > 0 ? path.slice(0, at) : null, delimiter: '/', role: null, selectable: true, watch: true, unread: 0, total: 0, sizeBytes: 0, ...o };
};
const noOrder = <T,>(_: string, items: T[]) => items;

describe('sidebar folder tree', () => {
  const folders = [
    f(1, 'INBOX', { role: 'inbox', unread: 1, total: 10 }),
    f(2, 'Clients', { selectable: false, watch: false }),
    f(3, 'Clients/Acme', { unread: 3, total: 5, sizeBytes: 100 }),
    f(4, 'Clients/Old', { watch: false, unread: 9, total: 90 }),
    f(5, 'Archive', { watch: false }),
    f(6, 'Archive/2019', { watch: false }),
  ];
  const paths = (rows: ReturnType<typeof sidebarTree>) => rows.map((r) => `${'  '.repeat(r.level)}${r.node.folder.path}`);

  it('keeps watched folders and the branches above them only', () => {
    expect(paths(sidebarTree(1, folders, {}, { Clients: false }, noOrder))).toEqual(['INBOX', 'Clients', '  Clients/Acme']);
  });

  it('counts a collapsed parent with its kept subtree, and moves the number to the child when opened', () => {
    const closed = sidebarTree(1, folders, { '3': 2 }, { Clients: true }, noOrder);
    expect(paths(closed)).toEqual(['INBOX', 'Clients']);
    expect(closed[1].numbers).toEqual({ unread: 3, total: 5, size: 100, tickets: 2 });
    const open = sidebarTree(1, folders, { '3': 2 }, { Clients: false }, noOrder);
    expect(open[1].numbers.unread).toBe(0);
    expect(open[2].numbers.unread).toBe(3);
  });

  it('applies the stored order of each level by path', () => {
    const many = [f(1, 'INBOX', { role: 'inbox' }), f(2, 'B'), f(3, 'A'), f(4, 'A/y'), f(5, 'A/x')];
    const order: Record<string, string[]> = { 'f:7:': ['B', 'INBOX'], 'f:7:A': ['A/y'] };
    const rows = sidebarTree(7, many, {}, { A: false }, (scope, items, key) => applyOrder(order[scope], items, key));
    expect(paths(rows)).toEqual(['B', 'INBOX', 'A', '  A/y', '  A/x']);
    expect(rows[3].siblings).toEqual(['A/y', 'A/x']);
  });

  it('starts a level of more than 50 children collapsed', () => {
    const big = [f(1, 'Big'), ...Array.from({ length: 51 }, (_, i) => f(10 + i, `Big/c${i}`))];
    const rows = sidebarTree(1, big, {}, {}, noOrder);
    expect(rows).toHaveLength(1);
    expect(rows[0].collapsed).toBe(true);
    expect(rows[0].numbers.total).toBe(0);
  });
});

describe('unified boxes', () => {
  const acc = (id: number, folders: SideFolder[]): SideAccount => ({ id, name: '', email: `${id}@x.pl`, lastError: null, folders });
  const accounts = [
    acc(1, [f(1, 'INBOX', { role: 'inbox', unread: 2, total: 10, sizeBytes: 5, flagged: 1, flaggedUnread: 1 }), f(2, 'Trash', { role: 'trash', flagged: 4 }), f(3, 'Sent', { role: 'sent', total: 7 })]),
    acc(2, [f(11, 'INBOX', { role: 'inbox', unread: 1, total: 4, flagged: 2 }), f(12, 'Spam', { role: 'junk', flagged: 8, watch: true }), f(13, 'Quiet', { role: 'inbox', watch: false, total: 99 })]),
  ];
  const counts = { folders: { '1': 3, '11': 1, '3': 5 }, vip: { total: 6, unread: 2 }, snoozed: 4 };

  it.each([
    ['inbox', { total: 14, unread: 3, size: 5, tickets: 4 }],
    ['sent', { total: 7, unread: 0, size: 0, tickets: 5 }],
    // Flagged leaves out Trash and Spam.
    ['flagged', { total: 3, unread: 1, size: 0, tickets: 9 }],
    ['vip', { total: 6, unread: 2, size: 0, tickets: 4 }],
    ['snoozed', { total: 4, unread: 0, size: 0, tickets: 0 }],
  ] as const)('%s sums %j', (box, want) => {
    expect(boxNumbers(box, accounts, counts)).toEqual(want);
  });

  it('shows the Snoozed total even in unread mode', () => {
    const n = boxNumbers('snoozed', accounts, counts);
    const on = { unread: true, all: true, size: true };
    expect(counterParts(boxMode('snoozed', 'unread'), on, n).main).toBe(4);
    expect(counterParts(boxMode('snoozed', 'none'), on, n).main).toBeNull();
    expect(boxMode('inbox', 'unread')).toBe('unread');
  });
});

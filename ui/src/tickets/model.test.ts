import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { boardColumns, clampDrawer, dragStarted, firstToOpen, flatSort, groupTickets, listShape, localRows, mergeable, priorityCounts, replyAmount, replyPill, type TicketRow } from './model';

let seq = 0;
const t = (over: Partial<TicketRow>): TicketRow => ({
  id: ++seq,
  accountId: 1,
  subject: 's',
  priority: 3,
  status: 'open',
  category: null,
  due: null,
  clientName: null,
  clientEmail: null,
  lastMessageAt: 1000,
  ...over,
});

const keys = (rows: TicketRow[]) => groupTickets(rows).map((g) => `${g.key}:${g.rows.map((r) => r.id).join(',')}`);

describe('priority grouping', () => {
  it('keeps urgent follow-ups in their priority group and puts the rest between Critical and High', () => {
    const rows = [
      t({ id: 1, priority: 1, followup: true, waitingSince: 50 }),
      t({ id: 2, priority: 3, followup: true, waitingSince: 90 }),
      t({ id: 3, priority: 2, followup: true, waitingSince: 10 }),
      t({ id: 4, priority: 2 }),
      t({ id: 5, priority: 0, followup: true }),
      t({ id: 6, priority: 4, reminder: true, snoozedUntil: 100 }),
      t({ id: 7, priority: 1, reminder: true, snoozedUntil: 300 }),
      t({ id: 8, priority: 5 }),
    ];
    expect(keys(rows)).toEqual(['reminder:7,6', 'p0:5', 'p1:1', 'followup:3,2', 'p2:4', 'p5:8']);
  });

  it('orders a priority group by due date with undated last, then newest message', () => {
    const rows = [
      t({ id: 1, due: null, lastMessageAt: 900 }),
      t({ id: 2, due: 500, lastMessageAt: 100 }),
      t({ id: 3, due: null, lastMessageAt: 950 }),
      t({ id: 4, due: 200, lastMessageAt: 100 }),
    ];
    expect(keys(rows)).toEqual(['p3:4,2,3,1']);
  });

  it('leaves a collapsed priority-5 group out of the keyboard order until it is opened', () => {
    const rows = [t({ id: 1, priority: 5 }), t({ id: 2, priority: 2 }), t({ id: 3, priority: 5 })];
    const closed = listShape(rows, 'priority', false);
    expect(closed.order).toEqual([2]);
    expect(closed.items.map((i) => (i.kind === 'head' ? `h:${i.key}:${i.collapsed}` : i.row.id))).toEqual(['h:p2:false', 2, 'h:p5:true']);
    expect(listShape(rows, 'priority', true).order).toEqual([2, 1, 3]);
  });
});

describe('flat sorts', () => {
  const rows = [
    t({ id: 1, lastMessageAt: 300, replyDeadline: { level: 'paused', left: -50, due: 1, workHours: false } }),
    t({ id: 2, lastMessageAt: 100, replyDeadline: { level: 'warn', left: 600, due: 1, workHours: false } }),
    t({ id: 3, lastMessageAt: 300 }),
    t({ id: 4, lastMessageAt: 200, replyDeadline: { level: 'over', left: -120, due: 1, workHours: false } }),
  ];
  it.each([
    ['newest', [1, 3, 4, 2]],
    ['oldest', [2, 4, 1, 3]],
    // Paused and absent deadlines go last, newest first among them.
    ['reply', [4, 2, 1, 3]],
  ] as const)('%s', (sort, want) => {
    expect(flatSort(rows, sort).map((r) => r.id)).toEqual(want);
    expect(listShape(rows, sort, false).order).toEqual(want);
  });
});

describe('local filters and first ticket', () => {
  const rows = [
    t({ id: 1, priority: 0, external: [{ connector: 'Desk', externalId: 'D-1', status: null, done: false }] }),
    t({ id: 2, priority: 3 }),
    t({ id: 3, priority: 2, external: [{ connector: 'Tracker', externalId: '9', status: 'open', done: false }] }),
    t({ id: 4, priority: 2 }),
  ];
  it.each([
    ['', [1, 2, 3, 4]],
    ['*', [1, 3]],
    ['-', [2, 4]],
    ['Tracker', [3]],
  ])('task filter "%s", with pending removals hidden', (ext, want) => {
    expect(localRows(rows, new Set(), ext).map((r) => r.id)).toEqual(want);
    expect(localRows(rows, new Set([3]), ext).map((r) => r.id)).toEqual(want.filter((id) => id !== 3));
  });

  it('merges only two or more tickets of one account', () => {
    expect(mergeable([t({ accountId: 1 }), t({ accountId: 1 })])).toBe(true);
    expect(mergeable([t({ accountId: 1 }), t({ accountId: 2 })])).toBe(false);
    expect(mergeable([t({ accountId: 1 })])).toBe(false);
  });

  it('counts per priority and opens the first of the most urgent real priority', () => {
    expect(priorityCounts(rows)).toEqual([1, 0, 2, 1, 0, 0]);
    expect(firstToOpen(rows, [1, 2, 4, 3])).toBe(4);
    expect(firstToOpen([rows[0]], [1])).toBe(1);
    expect(firstToOpen([], [])).toBeNull();
  });
});

describe('reply deadline texts', () => {
  it.each([
    [0, '1 min'],
    [59, '1 min'],
    [59 * 60 + 59, '59 min'],
    [3600, '1 h'],
    [3600 + 25 * 60, '1 h 25 min'],
    [9 * 3600 + 59 * 60, '9 h 59 min'],
    [10 * 3600 + 30 * 60, '10 h'],
    [-(2 * 3600 + 5 * 60), '2 h 5 min'],
  ])('%i seconds read %s', (s, want) => {
    expect(withLanguage('en', () => replyAmount(s))).toBe(want);
  });

  it('reads as a countdown, orange when close, red with a dot when late, and not at all when paused', () => {
    const date = () => 'D';
    const pill = (level: 'ok' | 'warn' | 'over' | 'paused', left: number, workHours = false) => withLanguage('en', () => replyPill({ level, left, due: 5, workHours }, date));
    expect(pill('ok', 7200)).toEqual({ text: 'reply in 2 h', tone: 'muted', title: 'Reply due: D' });
    expect(pill('warn', 1800)?.tone).toBe('p2');
    expect(pill('over', -600, true)).toEqual({ text: 'reply overdue · 10 min', tone: 'p1', dot: true, title: 'Reply due: D (counted in working hours)' });
    expect(pill('paused', 100)).toBeNull();
    expect(withLanguage('pl', () => replyPill({ level: 'ok', left: 90 * 60, due: 5, workHours: false }, date)?.text)).toBe('odpowiedz w 1 godz. 30 min');
  });
});

describe('board', () => {
  it('puts cards into status columns by priority, due date and newest message', () => {
    const cols = boardColumns([
      t({ id: 1, status: 'waiting', priority: 3 }),
      t({ id: 2, status: 'waiting', priority: 1, due: 900 }),
      t({ id: 3, status: 'waiting', priority: 1, due: 100 }),
      t({ id: 4, status: 'new' }),
    ]);
    expect(cols.waiting.map((r) => r.id)).toEqual([3, 2, 1]);
    expect(cols.new.map((r) => r.id)).toEqual([4]);
    expect(cols.closed).toEqual([]);
  });

  it('starts a drag only past 6 px and keeps the drawer within its bounds', () => {
    expect(dragStarted(6, 0)).toBe(false);
    expect(dragStarted(5, 4)).toBe(true);
    expect(clampDrawer(300, 1400)).toBe(420);
    expect(clampDrawer(2000, 1400)).toBe(1340);
    expect(clampDrawer(NaN, 1400)).toBe(620);
    expect(clampDrawer(700, 500)).toBe(440);
    expect(clampDrawer(700, 400)).toBe(420);
  });
});

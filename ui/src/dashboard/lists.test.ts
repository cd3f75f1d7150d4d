import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { waitedText } from './DigestBar';
import { awaitingTickets, inflowLabelEvery, labelledDays, overdueTickets, reportLabelEvery, type DashTicket } from './lists';

const t = (id: number, over: Partial<DashTicket>): DashTicket => ({
  id,
  priority: 3,
  status: 'open',
  due: null,
  lastMessageAt: 1000,
  subject: null,
  clientName: null,
  clientEmail: null,
  replyDeadline: null,
  ...over,
});

describe('dashboard lists', () => {
  const now = 10_000;
  it('orders the overdue by the earlier of a passed due date and a passed reply deadline', () => {
    const rows = [
      t(1, { due: 9000 }),
      t(2, { due: 12_000, replyDeadline: { level: 'over', due: 5000 } }),
      t(3, { due: 7000, replyDeadline: { level: 'over', due: 8000 } }),
      t(4, { due: 20_000 }),
      t(5, { replyDeadline: { level: 'warn', due: 11_000 } }),
    ];
    expect(overdueTickets(rows, now).map((r) => r.id)).toEqual([2, 3, 1]);
  });

  it('awaits a reply on new and open tickets not judged unimportant, the longest waiting first', () => {
    const rows = [t(1, { lastMessageAt: 300 }), t(2, { status: 'waiting', lastMessageAt: 100 }), t(3, { status: 'new', lastMessageAt: 200 }), t(4, { priority: 5, lastMessageAt: 50 }), t(5, { priority: 0, lastMessageAt: 400 })];
    expect(awaitingTickets(rows).map((r) => r.id)).toEqual([3, 1, 5]);
  });
});

describe('chart day labels', () => {
  it('counts back from the last day', () => {
    expect([...labelledDays(30, 5)].sort((a, b) => a - b)).toEqual([4, 9, 14, 19, 24, 29]);
    expect(labelledDays(7, 1).size).toBe(7);
  });
  it('labels a narrow 30-day chart every fifth day and a wide one every second', () => {
    expect(inflowLabelEvery(30, 20)).toBe(5);
    expect(inflowLabelEvery(30, 34)).toBe(2);
    expect(inflowLabelEvery(7, 10)).toBe(1);
  });
  it('gives the report about 44 px per label', () => {
    expect(reportLabelEvery(7, 600)).toBe(1);
    expect(reportLabelEvery(31, 440)).toBe(4);
    expect(reportLabelEvery(31, 20)).toBe(31);
  });
});

describe('digest wait', () => {
  const noon = new Date(2026, 2, 10, 12).getTime();
  it.each([
    [new Date(2026, 2, 10, 0, 5), 'since today'],
    [new Date(2026, 2, 9, 23, 50), 'since yesterday'],
    [new Date(2026, 2, 6, 9), 'for 4 days'],
    [new Date(2026, 2, 11, 9), 'since today'],
  ])('%s → %s', (since, want) => expect(withLanguage('en', () => waitedText(since.getTime() / 1000, noon))).toBe(want));
});

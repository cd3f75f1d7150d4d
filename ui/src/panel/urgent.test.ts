import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { replyAmount, replyPill, urgentTickets, type PanelTicket } from './urgent';

const t = (id: number, priority: number, due: number | null, lastMessageAt: number): PanelTicket => ({
  id,
  priority,
  due,
  lastMessageAt,
  subject: null,
  clientName: null,
  clientEmail: null,
  replyDeadline: null,
});

describe('the panel’s most urgent tickets', () => {
  it('orders by priority, then the nearest due date with undated last, then the newest message', () => {
    const rows = [t(1, 2, null, 500), t(2, 1, null, 900), t(3, 1, 2000, 100), t(4, 2, 1500, 50), t(5, 1, 1000, 10), t(6, 2, null, 800)];
    expect(urgentTickets(rows, 10).map((r) => r.id)).toEqual([5, 3, 2, 4, 6, 1]);
  });

  it('leaves out priorities 0 and 5 and keeps the first four', () => {
    const rows = [t(1, 0, 10, 1), t(2, 5, 10, 1), t(3, 4, null, 1), t(4, 3, null, 1), t(5, 3, null, 2), t(6, 1, null, 1), t(7, 2, null, 1)];
    expect(urgentTickets(rows).map((r) => r.id)).toEqual([6, 7, 5, 4]);
    expect(urgentTickets([t(1, 0, null, 1), t(2, 5, null, 1)])).toEqual([]);
  });
});

describe('the reply-deadline pill', () => {
  const d = (level: 'ok' | 'warn' | 'over' | 'paused', left: number, workHours = false) => ({ level, left, due: 1_760_000_000, workHours });
  it.each([
    [30, '1 min'],
    [59 * 60, '59 min'],
    [60 * 60, '1 h'],
    [125 * 60, '2 h 5 min'],
    [(9 * 60 + 59) * 60, '9 h 59 min'],
    [(10 * 60 + 30) * 60, '10 h'],
  ])('%i seconds read %s', (left, want) => expect(withLanguage('en', () => replyAmount(left))).toBe(want));

  it('reads late, soon or in time by level and says nothing while paused', () => {
    withLanguage('en', () => {
      expect(replyPill(d('over', -600))).toMatchObject({ text: 'reply overdue · 10 min', tone: 'p1', dot: true });
      expect(replyPill(d('warn', 1200))).toMatchObject({ text: 'reply in 20 min', tone: 'p2' });
      expect(replyPill(d('ok', 7200))).toMatchObject({ text: 'reply in 2 h', tone: 'muted' });
      expect(replyPill(d('paused', 100))).toBeNull();
      expect(replyPill(null)).toBeNull();
      expect(replyPill(d('ok', 7200, true))?.title).toMatch(/^Reply due: .+ \(counted in working hours\)$/);
    });
  });
});

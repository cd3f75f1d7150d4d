// The panel's list of the most urgent tickets and the reply-deadline pill its rows carry.
import { translate } from '../i18n';
import { dateTime } from '../i18n/format';

export interface ReplyDeadline {
  level: 'ok' | 'warn' | 'over' | 'paused';
  left: number;
  due: number;
  workHours: boolean;
}

export interface PanelTicket {
  id: number;
  priority: number;
  due: number | null;
  lastMessageAt: number | null;
  subject: string | null;
  clientName: string | null;
  clientEmail: string | null;
  replyDeadline: ReplyDeadline | null;
}

export const kUrgentCount = 4;

// Priorities 1 to 4 only: 0 still waits for an assessment and 5 was judged unimportant. Most
// urgent first, then the nearest due date (undated last), then the newest customer message.
export function urgentTickets<T extends PanelTicket>(rows: readonly T[], count = kUrgentCount): T[] {
  return rows
    .filter((t) => t.priority >= 1 && t.priority <= 4)
    .slice()
    .sort(
      (a, b) =>
        a.priority - b.priority ||
        (a.due ?? Infinity) - (b.due ?? Infinity) ||
        (b.lastMessageAt ?? 0) - (a.lastMessageAt ?? 0) ||
        a.id - b.id,
    )
    .slice(0, count);
}

// Whole minutes of a deadline's distance, at least one, as "12 min", "2 h 5 min" or "14 h".
export function replyAmount(seconds: number): string {
  const m = Math.max(1, Math.floor(Math.abs(seconds) / 60));
  if (m < 60) return translate('tickets.replyMin', { m });
  const h = Math.floor(m / 60);
  const rest = m % 60;
  if (h < 10 && rest) return translate('tickets.replyHoursMin', { h, m: rest });
  return translate('tickets.replyHours', { h });
}

export interface Pill {
  text: string;
  tone: 'p1' | 'p2' | 'muted';
  dot: boolean;
  title: string;
}

// A paused or missing deadline shows nothing.
export function replyPill(d: ReplyDeadline | null | undefined, now = Date.now()): Pill | null {
  if (!d || d.level === 'paused') return null;
  const base = d.due ? translate('tickets.replyTitle', { date: dateTime(d.due, now) }) : translate('tickets.replyDeadline');
  const title = d.workHours ? `${base}${translate('tickets.replyWorkNote')}` : base;
  if (d.level === 'over') return { text: translate('tickets.replyLate', { late: replyAmount(d.left) }), tone: 'p1', dot: true, title };
  return { text: translate('tickets.replyIn', { left: replyAmount(d.left) }), tone: d.level === 'warn' ? 'p2' : 'muted', dot: false, title };
}

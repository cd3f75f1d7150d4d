// The invitation card's texts: the event's time, its repetition, the attendees' answers and who
// else is invited. Dates are local; names of days and months come from the UI locale.
import { localeTag, translate, translatePlural } from '../i18n';

export interface InviteAttendee {
  name?: string | null;
  email?: string | null;
  partstat?: string | null;
  role?: string | null;
}

export interface InviteRecurrence {
  freq?: string;
  interval?: number;
  byDay?: string[];
  byMonthDay?: number[];
  count?: number | null;
  until?: number | null;
  untilDate?: string | null;
  rule?: string;
}

export interface Invitation {
  method?: string;
  summary?: string;
  cancelled?: boolean;
  singleOccurrence?: boolean;
  allDay?: boolean;
  startDate?: string | null;
  endDate?: string | null;
  start?: number | null;
  end?: number | null;
  tzGuessed?: boolean;
  recurrence?: InviteRecurrence | null;
  location?: string | null;
  organizer?: { name?: string | null; email?: string | null } | null;
  attendees?: InviteAttendee[];
  moreAttendees?: number;
  ownEmail?: string | null;
  description?: string | null;
  sequence?: number;
  canRespond?: boolean;
  answer?: { partstat: string; at: number; sequence?: number } | null;
}

// A message carries an invitation when one of its files is a calendar file.
export function hasInvitation(attachments: { mime?: string; name?: string }[] | undefined): boolean {
  return (attachments ?? []).some((a) => /^(text\/calendar|application\/ics)\b/i.test(a.mime ?? '') || /\.ics$/i.test(a.name ?? ''));
}

const ymd = (text: string) => {
  const [y, m, d] = text.split('-').map(Number);
  return new Date(y, m - 1, d);
};
const longDate = (d: Date) => d.toLocaleDateString(localeTag(), { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
const dayMonthYear = (d: Date) => d.toLocaleDateString(localeTag(), { day: 'numeric', month: 'long', year: 'numeric' });
const clock = (t: number) => new Date(t * 1000).toLocaleTimeString(localeTag(), { hour: '2-digit', minute: '2-digit' });
const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function inviteTimeText(inv: Invitation): string {
  if (inv.allDay) {
    if (!inv.startDate) return '';
    const from = longDate(ymd(inv.startDate));
    if (!inv.endDate || inv.endDate === inv.startDate) return translate('mail.inviteAllDayOn', { date: from });
    return translate('mail.inviteAllDayRange', { from, to: longDate(ymd(inv.endDate)) });
  }
  if (typeof inv.start !== 'number') return '';
  const start = new Date(inv.start * 1000);
  if (typeof inv.end !== 'number' || inv.end === inv.start) return `${longDate(start)}, ${clock(inv.start)}`;
  const end = new Date(inv.end * 1000);
  if (sameDay(start, end)) return `${longDate(start)}, ${clock(inv.start)}–${clock(inv.end)}`;
  return `${longDate(start)}, ${clock(inv.start)} – ${longDate(end)}, ${clock(inv.end)}`;
}

const kDays = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];
// 1 January 2024 was a Monday.
const weekdayName = (code: string, style: 'short' | 'long') => new Date(2024, 0, 1 + kDays.indexOf(code)).toLocaleDateString(localeTag(), { weekday: style });

const kEvery: Record<string, string> = { DAILY: 'mail.inviteEveryDays', WEEKLY: 'mail.inviteEveryWeeks', MONTHLY: 'mail.inviteEveryMonths', YEARLY: 'mail.inviteEveryYears' };

export function recurrenceText(r: InviteRecurrence): string {
  const freq = (r.freq ?? '').toUpperCase();
  const every = kEvery[freq];
  let text = every ? translatePlural(every, Math.max(1, r.interval ?? 1)) : (r.rule ?? freq);
  const monthly = freq === 'MONTHLY' || freq === 'YEARLY';
  const days = (r.byDay ?? [])
    .map((item) => /^([+-]?\d{1,2})?([A-Z]{2})$/.exec(item.trim().toUpperCase()))
    .filter((m): m is RegExpExecArray => !!m && kDays.includes(m[2]))
    .map((m) => {
      const n = m[1] ? Number(m[1]) : 0;
      if (monthly && n === -1) return translate('mail.inviteLastDay', { day: weekdayName(m[2], 'long') });
      if (monthly && n > 0) return translate('mail.inviteNthDay', { day: weekdayName(m[2], 'long'), n });
      return weekdayName(m[2], 'short');
    });
  if (days.length) text += `: ${days.join(', ')}`;
  else if (monthly && (r.byMonthDay ?? []).length) text += `: ${translate('mail.inviteOnMonthDay', { days: r.byMonthDay!.join(', ') })}`;
  if (typeof r.count === 'number' && r.count > 0) text += `, ${translatePlural('mail.inviteTimes', r.count)}`;
  const until = typeof r.until === 'number' ? new Date(r.until * 1000) : r.untilDate ? ymd(r.untilDate) : null;
  if (until) text += `, ${translate('mail.inviteUntil', { date: dayMonthYear(until) })}`;
  return text;
}

const kStatus: Record<string, string> = {
  ACCEPTED: 'mail.inviteStatusAccepted',
  TENTATIVE: 'mail.inviteStatusTentative',
  DECLINED: 'mail.inviteStatusDeclined',
  DELEGATED: 'mail.inviteStatusDelegated',
};
export const statusText = (partstat: string | null | undefined) => translate(kStatus[(partstat ?? '').toUpperCase()] ?? 'mail.inviteStatusNone');

// The pill tone of an answer.
export function statusTone(partstat: string | null | undefined): string {
  switch ((partstat ?? '').toUpperCase()) {
    case 'ACCEPTED':
      return 'ok';
    case 'DECLINED':
      return 'p1';
    case 'TENTATIVE':
      return 'p2';
    default:
      return 'muted';
  }
}

// A person as the name followed by the address in angle brackets, or whichever of the two exists.
export function personText(p: { name?: string | null; email?: string | null } | null | undefined): string {
  const name = (p?.name ?? '').trim();
  const email = (p?.email ?? '').trim();
  return name && email ? `${name} <${email}>` : name || email;
}

// The attendees other than the user and the organizer, with the number of those left out.
export function otherAttendees(inv: Invitation): { list: InviteAttendee[]; count: number } {
  const skip = new Set([inv.ownEmail, inv.organizer?.email].filter(Boolean).map((e) => e!.trim().toLowerCase()));
  const list = (inv.attendees ?? []).filter((a) => !skip.has((a.email ?? '').trim().toLowerCase()));
  return { list, count: list.length + (inv.moreAttendees ?? 0) };
}

export function attendeeLine(a: InviteAttendee): string {
  return [personText(a), statusText(a.partstat), ...((a.role ?? '').toUpperCase() === 'OPT-PARTICIPANT' ? [translate('mail.inviteOptional')] : [])].join(' · ');
}

export const kAnswers = [
  ['ACCEPTED', 'mail.inviteAccept'],
  ['TENTATIVE', 'mail.inviteMaybe'],
  ['DECLINED', 'mail.inviteDecline'],
] as const;

// Shared formatting of moments, due dates and sizes, in the current language. Moments are Unix
// seconds; `now` is passed in (milliseconds) so tests pin it.
import { localeTag, translate } from './index';

const kDay = 86_400;

function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// Calendar days from the moment to now (positive in the past).
function calendarDays(momentMs: number, nowMs: number): number {
  return Math.round((startOfDay(nowMs) - startOfDay(momentMs)) / (kDay * 1000));
}

// Intl formatters are costly to make (a list row formats several moments), so one is kept per
// locale and kind.
const formatters = new Map<string, Intl.DateTimeFormat | Intl.RelativeTimeFormat>();
function cached<F extends Intl.DateTimeFormat | Intl.RelativeTimeFormat>(kind: string, make: (locale: string) => F): F {
  const key = `${localeTag()}|${kind}`;
  let f = formatters.get(key) as F | undefined;
  if (!f) {
    f = make(localeTag());
    formatters.set(key, f);
  }
  return f;
}

function rtf(style: 'long' | 'short' = 'long'): Intl.RelativeTimeFormat {
  return cached(`rtf-${style}`, (l) => new Intl.RelativeTimeFormat(l, { numeric: 'auto', style }));
}

export function shortDate(t: number, now: number = Date.now()): string {
  const d = new Date(t * 1000);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  return sameYear
    ? cached('day-month', (l) => new Intl.DateTimeFormat(l, { day: 'numeric', month: 'short' })).format(d)
    : cached('day-month-year', (l) => new Intl.DateTimeFormat(l, { day: 'numeric', month: 'short', year: 'numeric' })).format(d);
}

export function timeOnly(t: number): string {
  return cached('time', (l) => new Intl.DateTimeFormat(l, { hour: '2-digit', minute: '2-digit' })).format(new Date(t * 1000));
}

export function dateTime(t: number, now: number = Date.now()): string {
  return `${shortDate(t, now)} ${timeOnly(t)}`;
}

export function relativeTime(t: number, now: number = Date.now()): string {
  const d = Math.round(t - now / 1000);
  const a = Math.abs(d);
  if (a < 45) return translate('common.justNow');
  if (a < 3600) return rtf().format(Math.round(d / 60), 'minute');
  if (a < kDay) return rtf().format(Math.round(d / 3600), 'hour');
  if (a < 7 * kDay) return rtf().format(Math.round(d / kDay), 'day');
  return shortDate(t, now);
}

// For lists of messages and events: only the past reads as relative.
export function pastRelativeTime(t: number, now: number = Date.now()): string {
  const d = Math.round(now / 1000 - t);
  if (d < 0) return shortDate(t, now);
  if (d < 45) return translate('common.justNow');
  if (d < 3600) return rtf('short').format(-Math.max(1, Math.round(d / 60)), 'minute');
  const days = calendarDays(t * 1000, now);
  if (days === 0) return rtf('short').format(-Math.round(d / 3600), 'hour');
  if (days === 1) return translate('common.yesterday');
  return shortDate(t, now);
}

export interface DueLabel {
  text: string;
  overdue: boolean;
}

export function dueLabel(t: number, now: number = Date.now()): DueLabel {
  if (t * 1000 < now) return { text: translate('common.overdue', { when: relativeTime(t, now) }), overdue: true };
  const ahead = -calendarDays(t * 1000, now);
  if (ahead <= 1) {
    const word = rtf().format(ahead, 'day');
    return { text: `${word} ${timeOnly(t)}`, overdue: false };
  }
  return { text: dateTime(t, now), overdue: false };
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');

// The value of a local date-time field: YYYY-MM-DDTHH:MM in local time.
export function toLocalField(t: number): string {
  const d = new Date(t * 1000);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function fromLocalField(text: string): number | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text.trim());
  if (!m) return undefined;
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  const date = new Date(y, mo - 1, d, h, mi);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || h > 23 || mi > 59) return undefined;
  return Math.floor(date.getTime() / 1000);
}

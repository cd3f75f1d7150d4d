// Dates of the message list: reading the typed filter dates, the preset ranges, and the date
// groups of the list with the week start of the UI language. Local time throughout.

export interface Ymd {
  y: number;
  m: number; // 1..12
  d: number;
}

const daysIn = (y: number, m: number) => new Date(y, m, 0).getDate();

// Reads a typed date. A From bound fills a missing day or month with the first, a To bound with
// the last; null when the text is no date.
export function readDate(text: string, bound: 'from' | 'to'): Ymd | null {
  const t = text.trim();
  if (!t) return null;
  const groups = t.split(/[.\-/ ]+/);
  if (groups.length < 1 || groups.length > 3 || !groups.every((g) => /^\d{1,4}$/.test(g))) return null;
  const year = (g: string) => (g.length <= 2 ? 2000 + Number(g) : Number(g));
  let y: number;
  let m: number | null = null;
  let d: number | null = null;
  if (groups.length === 3) {
    if (groups[0].length === 4) [y, m, d] = [year(groups[0]), Number(groups[1]), Number(groups[2])];
    else [d, m, y] = [Number(groups[0]), Number(groups[1]), year(groups[2])];
  } else if (groups.length === 2) {
    if (groups[0].length === 4) [y, m] = [year(groups[0]), Number(groups[1])];
    else [m, y] = [Number(groups[0]), year(groups[1])];
  } else {
    if (groups[0].length !== 4) return null;
    y = Number(groups[0]);
  }
  if (y < 1970 || y > 2100) return null;
  if (m === null) m = bound === 'from' ? 1 : 12;
  if (m < 1 || m > 12) return null;
  if (d === null) d = bound === 'from' ? 1 : daysIn(y, m);
  if (d < 1 || d > daysIn(y, m)) return null;
  return { y, m, d };
}

export const midnight = (v: Ymd) => Math.floor(new Date(v.y, v.m - 1, v.d).getTime() / 1000);
export const nextMidnight = (v: Ymd) => Math.floor(new Date(v.y, v.m - 1, v.d + 1).getTime() / 1000);

// The filter bound of a typed date: From as that day's midnight, To as the next day's.
export function dateBound(text: string, bound: 'from' | 'to'): number | null {
  const v = readDate(text, bound);
  if (!v) return null;
  return bound === 'from' ? midnight(v) : nextMidnight(v);
}

const pad = (n: number) => String(n).padStart(2, '0');

// dd.mm.yyyy of a moment (for To bounds pass the exclusive end minus one second).
export function dayText(t: number): string {
  const d = new Date(t * 1000);
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export type DatePreset = 'last7' | 'last30' | 'olderYear' | 'older3' | 'older5';

export function presetRange(p: DatePreset, now: number = Date.now()): { dateFrom?: number; dateTo?: number } {
  const d = new Date(now);
  const at = (years: number, days: number) => Math.floor(new Date(d.getFullYear() - years, d.getMonth(), d.getDate() - days).getTime() / 1000);
  switch (p) {
    case 'last7':
      return { dateFrom: at(0, 7) };
    case 'last30':
      return { dateFrom: at(0, 30) };
    case 'olderYear':
      return { dateTo: at(1, 0) };
    case 'older3':
      return { dateTo: at(3, 0) };
    case 'older5':
      return { dateTo: at(5, 0) };
  }
}

// --- week start and date groups -----------------------------------------------------------

const kSundayRegions = new Set(['US', 'CA', 'MX', 'BR', 'JP', 'KR', 'TW', 'HK', 'IL', 'PH', 'IN', 'ZA', 'AU', 'SA', 'PE', 'CO', 'VE', 'GT', 'DO', 'PR']);

// 0 = Sunday, 1 = Monday. Polish and German weeks start on Monday; English ones follow the
// browser locale's week data, else its region.
export function weekStart(lang: string, browserLocale?: string): number {
  if (lang !== 'en') return 1;
  const tag = browserLocale ?? (typeof navigator !== 'undefined' ? navigator.language : 'en-US');
  try {
    const loc = new Intl.Locale(tag) as Intl.Locale & { getWeekInfo?: () => { firstDay: number }; weekInfo?: { firstDay: number } };
    const info = loc.getWeekInfo?.() ?? loc.weekInfo;
    if (info && typeof info.firstDay === 'number') return info.firstDay % 7;
    const region = loc.maximize().region;
    return region && kSundayRegions.has(region) ? 0 : 1;
  } catch {
    return 1;
  }
}

export interface Boundaries {
  today: number;
  yesterday: number;
  thisWeek: number;
  lastWeek: number;
  thisMonth: number;
  lastMonth: number;
  year: number;
}

const sec = (d: Date) => Math.floor(d.getTime() / 1000);

export function boundaries(now: number, firstDay: number): Boundaries {
  const n = new Date(now);
  const y = n.getFullYear();
  const mo = n.getMonth();
  const day = n.getDate();
  const today = sec(new Date(y, mo, day));
  const yesterday = sec(new Date(y, mo, day - 1));
  const back = (n.getDay() - firstDay + 7) % 7;
  const weekStartAt = sec(new Date(y, mo, day - back));
  const thisWeek = Math.min(weekStartAt, yesterday);
  const lastWeek = Math.min(sec(new Date(y, mo, day - back - 7)), thisWeek);
  const thisMonth = Math.min(sec(new Date(y, mo, 1)), lastWeek);
  const lastMonth = Math.min(sec(new Date(y, mo - 1, 1)), thisMonth);
  return { today, yesterday, thisWeek, lastWeek, thisMonth, lastMonth, year: y };
}

export function groupKey(row: { date: number; reminder?: boolean | null }, b: Boundaries): string {
  if (row.reminder) return 'reminders';
  const t = row.date;
  if (t >= b.today) return 'today';
  if (t >= b.yesterday) return 'yesterday';
  if (t >= b.thisWeek) return 'thisWeek';
  if (t >= b.lastWeek) return 'lastWeek';
  if (t >= b.thisMonth) return 'thisMonth';
  if (t >= b.lastMonth) return 'lastMonth';
  const d = new Date(t * 1000);
  if (d.getFullYear() === b.year) return `m-${d.getFullYear()}-${pad(d.getMonth() + 1)}`;
  return `y-${d.getFullYear()}`;
}

export const kGroupKeys: Record<string, string> = {
  reminders: 'mail.groupReminders',
  today: 'mail.groupToday',
  yesterday: 'mail.groupYesterday',
  thisWeek: 'mail.groupThisWeek',
  lastWeek: 'mail.groupLastWeek',
  thisMonth: 'mail.groupThisMonth',
  lastMonth: 'mail.groupLastMonth',
};

// A month or year group's heading: the month name and year with a capital first letter.
export function periodHeading(key: string, locale: string): string | null {
  const m = /^m-(\d{4})-(\d{2})$/.exec(key);
  if (m) {
    const text = new Date(Number(m[1]), Number(m[2]) - 1, 1).toLocaleDateString(locale, { month: 'long', year: 'numeric' });
    return text.charAt(0).toLocaleUpperCase(locale) + text.slice(1);
  }
  const y = /^y-(\d{4})$/.exec(key);
  return y ? y[1] : null;
}

export interface Group<R> {
  key: string;
  rows: R[];
}

// Groups in their first appearance order.
export function groupRows<R extends { date: number; reminder?: boolean | null }>(rows: R[], b: Boundaries): Group<R>[] {
  const out: Group<R>[] = [];
  const at = new Map<string, Group<R>>();
  for (const r of rows) {
    const k = groupKey(r, b);
    let g = at.get(k);
    if (!g) {
      g = { key: k, rows: [] };
      at.set(k, g);
      out.push(g);
    }
    g.rows.push(r);
  }
  return out;
}

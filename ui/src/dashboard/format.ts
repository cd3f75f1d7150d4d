// Figures of the dashboard and the report: durations, the charts' axis scale and day labels, and
// the change of a metric against the previous period with its good or bad mark.
import { translate, translatePlural, uiLanguage, type Lang } from '../i18n';

// Seconds as "—", "12 min", "3 h 5 min", "3 h" or "2 days 4 h".
export function durationText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '—';
  const m = Math.max(0, Math.round(seconds / 60));
  if (m < 60) return translate('shell.waitMin', { m });
  if (m < 24 * 60) {
    const h = Math.floor(m / 60);
    const rest = m % 60;
    return rest ? translate('shell.waitHoursMin', { h, m: rest }) : translate('shell.waitHours', { h });
  }
  const days = Math.floor(m / (24 * 60));
  const h = Math.floor((m % (24 * 60)) / 60);
  return h ? translatePlural('shell.waitDaysHours', days, { h }) : translatePlural('common.days', days);
}

// The smallest step of 1, 2, 5, 10, 20, 50, … that needs at most four steps to the largest value.
export function axisScale(largest: number): { step: number; top: number; ticks: number[] } {
  const v = Math.max(1, Math.ceil(largest));
  let step = 1;
  for (let magnitude = 1; ; magnitude *= 10) {
    const found = [1, 2, 5].map((k) => k * magnitude).find((s) => Math.ceil(v / s) <= 4);
    if (found) {
      step = found;
      break;
    }
  }
  const top = Math.ceil(v / step) * step;
  const ticks: number[] = [];
  for (let t = 0; t <= top; t += step) ticks.push(t);
  return { step, top, ticks };
}

// A YYYY-MM-DD day under a chart bar: 5.03 in Polish, 5.03. in German, 3/5 in English.
export function dayLabel(day: string, lang: Lang = uiLanguage()): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return day;
  const month = Number(m[2]);
  const date = Number(m[3]);
  if (lang === 'en') return `${month}/${date}`;
  return `${date}.${m[2]}${lang === 'de' ? '.' : ''}`;
}

const kMinus = '\u2212';
const sign = (n: number) => (n > 0 ? '+' : n < 0 ? kMinus : '');

export type MetricKind = 'count' | 'duration' | 'rate';
export type Better = 'higher' | 'lower' | 'neither';

export interface Change {
  text: string;
  mark: 'good' | 'bad' | null;
}

// The change from the previous period. Rates are percentages (0–100) or null when nothing was
// measured; durations are seconds or null.
export function metricChange(kind: MetricKind, current: number | null, previous: number | null, better: Better): Change {
  if (current === null || previous === null || current === undefined || previous === undefined) return { text: '—', mark: null };
  const diff = current - previous;
  let text: string;
  if (kind === 'count') {
    text = `${sign(diff)}${Math.abs(diff)}`;
    if (previous > 0) {
      const pct = Math.round((diff / previous) * 100);
      text += ` (${sign(pct)}${Math.abs(pct)}%)`;
    }
  } else if (kind === 'duration') {
    text = diff === 0 ? '0' : `${sign(diff)}${durationText(Math.abs(diff))}`;
  } else {
    const points = Math.round(diff);
    text = translate('shell.reportPoints', { n: `${sign(points)}${Math.abs(points)}` });
  }
  let mark: Change['mark'] = null;
  if (diff !== 0 && better !== 'neither') mark = (diff > 0) === (better === 'higher') ? 'good' : 'bad';
  return { text, mark };
}

// Replies on time as a whole percentage, or null when none was measured.
export function onTimeRate(onTime: number, measured: number): number | null {
  return measured > 0 ? Math.round((onTime / measured) * 100) : null;
}

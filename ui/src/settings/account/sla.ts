// The reply-deadline editor's numbers: hours shown from stored minutes, hours typed (a comma
// reads as a point) turned into whole minutes of at least one, and working hours as minutes
// after midnight, where an end of 00:00 is the end of the day.
import { translate } from '../../i18n';

export const kSlaLevels = [1, 2, 3, 4, 5, 0] as const;
export const kLevelKeys: Record<number, string> = {
  1: 'shell.levelCritical',
  2: 'shell.levelHigh',
  3: 'shell.levelNormal',
  4: 'shell.levelLow',
  5: 'shell.levelNone',
  0: 'shell.levelToReview',
};

export interface SlaSettings {
  on: boolean;
  first: Record<string, number>;
  next: Record<string, number>;
  workHours: boolean;
  hours: { days: number[]; from: number; to: number };
  notify: boolean;
}

export function hoursText(minutes: number | undefined): string {
  if (minutes === undefined || minutes === null) return '';
  return String(Math.round((minutes / 60) * 100) / 100);
}

// Minutes of a typed hour value; null for an empty field; throws for anything that is not a
// positive finite number.
export function minutesOf(text: string, level: number): number | null {
  const t = text.trim().replace(',', '.');
  if (!t) return null;
  const h = Number(t);
  if (!Number.isFinite(h) || h <= 0) throw new Error(translate('settings.slaInvalid', { level: translate(kLevelKeys[level]) }));
  return Math.max(1, Math.round(h * 60));
}

export const clockText = (minutes: number) => {
  const m = ((minutes % 1440) + 1440) % 1440;
  return `${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`;
};

export function clockMinutes(text: string, end = false): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const mi = Number(m[2]);
  if (h > 23 || mi > 59) return null;
  const v = h * 60 + mi;
  return end && v === 0 ? 1440 : v;
}

export interface SlaEdit {
  on: boolean;
  first: Record<string, string>;
  next: Record<string, string>;
  workHours: boolean;
  days: number[];
  from: string;
  to: string;
  notify: boolean;
}

export function editOf(s: SlaSettings): SlaEdit {
  const texts = (m: Record<string, number>) => Object.fromEntries(kSlaLevels.map((l) => [String(l), hoursText(m?.[String(l)])]));
  return {
    on: !!s.on,
    first: texts(s.first),
    next: texts(s.next),
    workHours: !!s.workHours,
    days: [...(s.hours?.days ?? [])].sort((a, b) => a - b),
    from: clockText(s.hours?.from ?? 480),
    to: clockText(s.hours?.to ?? 960),
    notify: !!s.notify,
  };
}

// The settings to store, or the first problem thrown.
export function settingsOf(e: SlaEdit, loaded: SlaSettings): SlaSettings {
  const map = (texts: Record<string, string>) => {
    const out: Record<string, number> = {};
    for (const l of kSlaLevels) {
      const v = minutesOf(texts[String(l)] ?? '', l);
      if (v !== null) out[String(l)] = v;
    }
    return out;
  };
  const first = map(e.first);
  const next = map(e.next);
  let hours = loaded.hours;
  if (e.workHours) {
    const from = clockMinutes(e.from);
    const to = clockMinutes(e.to, true);
    if (!e.days.length || from === null || to === null || from >= to) throw new Error(translate('settings.slaHoursInvalid'));
    hours = { days: [...e.days].sort((a, b) => a - b), from, to };
  }
  return { on: e.on, first, next, workHours: e.workHours, hours, notify: e.notify };
}

// The automatic-reply card's form without the card: the stored settings turned into the form
// (an empty subject or body offered as the default text), the unsaved check, the checks in the
// order the user meets them, and the settings sent to the core.
import { translate } from '../../i18n';

export interface VacationSettings {
  enabled: boolean;
  start: string;
  end: string;
  subject: string;
  body: string;
  days: number;
  knownOnly: boolean;
}

// The form keeps `days` as the field's text: an emptied field counts as 0.
export interface VacationForm extends Omit<VacationSettings, 'days'> {
  days: string;
}

export interface VacationView {
  settings: VacationSettings;
  mode: 'server' | 'app' | string;
  note: string | null;
}

export const kSubjectMax = 200;
export const kBodyMax = 10_000;

export function formOf(s: Partial<VacationSettings> | null | undefined): VacationForm {
  const v = s ?? {};
  return {
    enabled: v.enabled === true,
    start: v.start ?? '',
    end: v.end ?? '',
    subject: v.subject ? v.subject : translate('settings.vacSubjectDefault'),
    body: v.body ? v.body : translate('settings.vacBodyDefault'),
    days: v.days === undefined || v.days === null ? '4' : String(v.days),
    knownOnly: v.knownOnly === true,
  };
}

const daysOf = (text: string) => (text.trim() === '' ? 0 : Number(text));

export function unsaved(form: VacationForm, base: VacationForm): boolean {
  return (
    form.enabled !== base.enabled ||
    form.start.trim() !== base.start.trim() ||
    form.end.trim() !== base.end.trim() ||
    form.subject.trim() !== base.subject.trim() ||
    form.body.trimEnd() !== base.body.trimEnd() ||
    daysOf(form.days) !== daysOf(base.days) ||
    form.knownOnly !== base.knownOnly
  );
}

// The first problem of the form, or null. Dates are YYYY-MM-DD, so they compare as text.
export function problem(form: VacationForm): string | null {
  if (form.enabled && form.body.trim() === '') return translate('settings.vacErrBody');
  const start = form.start.trim();
  const end = form.end.trim();
  if (start && end && end < start) return translate('settings.vacErrDates');
  const days = daysOf(form.days);
  if (!Number.isInteger(days) || days < 1 || days > 30) return translate('settings.vacErrDays');
  return null;
}

export function settingsOf(form: VacationForm): VacationSettings {
  return {
    enabled: form.enabled,
    start: form.start.trim(),
    end: form.end.trim(),
    subject: form.subject.trim(),
    body: form.body.trimEnd(),
    days: daysOf(form.days),
    knownOnly: form.knownOnly,
  };
}

// The core's answer becomes form and baseline; an empty subject or body in it keeps what was sent.
export function formAfterSave(answer: Partial<VacationSettings> | null | undefined, sent: VacationSettings): VacationForm {
  const a = answer ?? {};
  return formOf({ ...sent, ...a, subject: a.subject || sent.subject, body: a.body || sent.body });
}

// Which line describes where the reply runs: only while the stored settings are on, and the
// program's own line gives way to the core's note.
export function modeLine(view: VacationView | null): 'server' | 'app' | null {
  if (!view?.settings?.enabled) return null;
  if (view.mode === 'server') return 'server';
  if (view.mode === 'app' && !view.note) return 'app';
  return null;
}

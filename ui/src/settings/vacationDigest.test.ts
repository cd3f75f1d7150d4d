// The automatic-reply card's form and the digest row's time rule, without the pages.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../api', () => ({ vacation: {}, digest: {}, diag: { note: () => undefined } }));
const { withLanguage } = await import('../i18n');
const { formAfterSave, formOf, modeLine, problem, settingsOf, unsaved } = await import('./account/vacation');
const { digestTimeComplete } = await import('./general/digest');

const stored = { enabled: true, start: '2027-07-01', end: '2027-07-14', subject: 'Away', body: 'Back on the 15th.', days: 4, knownOnly: false };

describe('the automatic-reply form', () => {
  it('offers the default subject and body for empty ones, in the current language', () => {
    withLanguage('en', () => {
      const f = formOf({ ...stored, subject: '', body: '' });
      expect(f.subject).toBe('Out of office');
      expect(f.body.startsWith('Hello,\n\nthank you')).toBe(true);
      expect(f.days).toBe('4');
    });
    withLanguage('pl', () => expect(formOf({ ...stored, subject: '' }).subject).toBe('Jestem na urlopie'));
  });

  it('counts as unsaved only a change that survives trimming, and days by their number', () => {
    const base = formOf(stored);
    const cases: [string, Partial<typeof base>, boolean][] = [
      ['untouched', {}, false],
      ['subject padded', { subject: '  Away ' }, false],
      ['body with trailing blank lines', { body: 'Back on the 15th.\n\n  ' }, false],
      ['body with a leading space', { body: ' Back on the 15th.' }, true],
      ['days as 04', { days: '04' }, false],
      ['days emptied', { days: '' }, true],
      ['end date moved', { end: '2027-07-15' }, true],
      ['switched off', { enabled: false }, true],
      ['contacts only', { knownOnly: true }, true],
    ];
    for (const [what, patch, want] of cases) expect(unsaved({ ...base, ...patch }, base), what).toBe(want);
  });

  it('names the first problem in order: body, dates, days', () => {
    withLanguage('en', () => {
      const ok = formOf(stored);
      expect(problem(ok)).toBeNull();
      expect(problem({ ...ok, body: '  \n', end: '2027-06-01', days: '0' })).toBe('Enter the text of the automatic reply.');
      expect(problem({ ...ok, body: '', enabled: false })).toBeNull(); // a reply switched off needs no text
      expect(problem({ ...ok, end: '2027-06-30', days: '0' })).toBe('The “until” date is before the “from” date.');
      expect(problem({ ...ok, start: '', end: '2027-06-30' })).toBeNull();
      expect(problem({ ...ok, end: '2027-07-01' })).toBeNull(); // one day is a valid period
      for (const days of ['0', '31', '', '2.5', 'abc', '-1']) expect(problem({ ...ok, days }), days).toBe('The number of days must be between 1 and 30.');
      for (const days of ['1', '30', ' 7 ']) expect(problem({ ...ok, days }), days).toBeNull();
    });
  });

  it('sends days as a number and keeps what was sent for an empty subject or body in the answer', () => {
    const sent = settingsOf({ ...formOf(stored), subject: ' Away ', days: '7' });
    expect(sent).toEqual({ ...stored, subject: 'Away', days: 7 });
    const after = formAfterSave({ ...sent, subject: '', body: '' }, sent);
    expect(after.subject).toBe('Away');
    expect(after.body).toBe('Back on the 15th.');
    expect(unsaved(after, formOf(sent))).toBe(false);
  });

  it('says where the reply runs only while it is stored on, the program giving way to a note', () => {
    const view = (enabled: boolean, mode: string, note: string | null) => ({ settings: { ...stored, enabled }, mode, note });
    expect(modeLine(view(true, 'server', null))).toBe('server');
    expect(modeLine(view(true, 'server', 'Checked just now'))).toBe('server');
    expect(modeLine(view(true, 'app', null))).toBe('app');
    expect(modeLine(view(true, 'app', 'The server has no ManageSieve'))).toBeNull();
    expect(modeLine(view(false, 'server', null))).toBeNull();
    expect(modeLine(null)).toBeNull();
  });
});

describe('the morning digest time', () => {
  it('goes to the core only once complete', () => {
    const cases: [string, boolean][] = [
      ['8:0', false],
      ['8:00', true],
      ['08:00', true],
      ['8', false],
      ['8:', false],
      ['', false],
      ['108:00', false],
      [' 8:00', false],
      ['8:000', false],
      ['8.00', false],
    ];
    for (const [t, want] of cases) expect(digestTimeComplete(t), t).toBe(want);
  });
});

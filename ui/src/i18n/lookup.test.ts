// Lookup with fallback, plural forms with their placeholders, and the shared formats with the
// time zone and clock pinned.
import { afterEach, describe, expect, it } from 'vitest';
import { dueLabel, formatSize, fromLocalField, pastRelativeTime, relativeTime, shortDate, toLocalField } from './format';
import { labelMap, translate, translatePlural, withLanguage } from './index';

// 2026-06-10 12:00 in Warsaw (the tests run with TZ=Europe/Warsaw).
const now = Date.UTC(2026, 5, 10, 10, 0, 0);
const s = (ms: number) => Math.floor(ms / 1000);

describe('translate and translatePlural', () => {
  afterEach(() => undefined);

  it('pick the plural form of each language and fill count and the other values', () => {
    const cases: [number, string, string][] = [
      [1, '1 wiadomość', '1 message'],
      [2, '2 wiadomości', '2 messages'],
      [5, '5 wiadomości', '5 messages'],
      [12, '12 zgłoszeń', '12 tickets'],
      [22, '22 zgłoszenia', '22 tickets'],
      [1.5, '1.5 zgłoszenia', '1.5 tickets'],
      [0, '0 zgłoszeń', '0 tickets'],
    ];
    for (const [n, polish, english] of cases) {
      const key = polish.includes('wiadom') ? 'common.messages' : 'common.tickets';
      expect(withLanguage('pl', () => translatePlural(key, n))).toBe(polish);
      expect(withLanguage('en', () => translatePlural(key, n))).toBe(english);
    }
    expect(withLanguage('de', () => translatePlural('common.tickets', 1))).toBe('1 Ticket');
    // A count inside the values wins; a text key asked as plural shows the key.
    expect(withLanguage('en', () => translatePlural('common.tickets', 1, { count: 'one' }))).toBe('one ticket');
    expect(translatePlural('common.loading', 2)).toBe('common.loading');
  });

  it('fall back to Polish, then to the key itself', () => {
    expect(withLanguage('de', () => translate('shell.unknownError'))).toBe('Unbekannter Fehler.');
    expect(withLanguage('en', () => translate('tickets.nothingHere'))).toBe('tickets.nothingHere');
    expect(withLanguage('en', () => translate('shell.syncErrors', { count: 2 }))).toBe('Sync error (2)');
    expect(withLanguage('en', () => translate('shell.partFailed', { action: 'Reopen', failed: 1 }))).toBe('Reopen: 1 of {total} failed ({error}).');
    expect(withLanguage('en', () => translate('common.messages'))).toBe('common.messages');
  });

  it('translate a label map when it is read, not when it is built', () => {
    const map = labelMap({ critical: 'shell.levelCritical' });
    expect(withLanguage('pl', () => map.critical)).toBe('Krytyczny');
    expect(withLanguage('de', () => map.critical)).toBe('Kritisch');
  });
});

describe('shared formats', () => {
  it('write relative times against the pinned clock', () => {
    const cases: [number, string][] = [
      [-30, 'just now'],
      [-120, '2 minutes ago'],
      [600, 'in 10 minutes'],
      [-3 * 3600, '3 hours ago'],
      [-86_400, 'yesterday'],
      [2 * 86_400, 'in 2 days'],
      [-30 * 86_400, 'May 11'],
    ];
    for (const [d, text] of cases) expect(withLanguage('en', () => relativeTime(s(now) + d, now))).toBe(text);
    expect(withLanguage('pl', () => relativeTime(s(now) - 10, now))).toBe('przed chwilą');
  });

  it('write past times for lists: future as a date, yesterday by calendar day', () => {
    expect(withLanguage('en', () => pastRelativeTime(s(now) + 3600, now))).toBe('Jun 10');
    expect(withLanguage('en', () => pastRelativeTime(s(now) - 20, now))).toBe('just now');
    expect(withLanguage('en', () => pastRelativeTime(s(now) - 20 * 60, now))).toBe('20 min. ago');
    // 23:30 the day before is "yesterday" although it is less than a day ago.
    expect(withLanguage('en', () => pastRelativeTime(s(Date.UTC(2026, 5, 9, 21, 30)), now))).toBe('yesterday');
    expect(withLanguage('en', () => pastRelativeTime(s(Date.UTC(2026, 5, 1, 10)), now))).toBe('Jun 1');
    expect(withLanguage('en', () => shortDate(s(Date.UTC(2025, 11, 24, 10)), now))).toBe('Dec 24, 2025');
  });

  it('label due moments: overdue, today or tomorrow with the time, later with the date', () => {
    const overdue = withLanguage('en', () => dueLabel(s(now) - 7200, now));
    expect(overdue).toEqual({ text: 'overdue · 2 hours ago', overdue: true });
    expect(withLanguage('en', () => dueLabel(s(Date.UTC(2026, 5, 10, 15, 30)), now).text)).toBe('today 05:30 PM');
    expect(withLanguage('pl', () => dueLabel(s(Date.UTC(2026, 5, 11, 7, 0)), now).text)).toBe('jutro 09:00');
    expect(withLanguage('pl', () => dueLabel(s(Date.UTC(2026, 5, 14, 7, 0)), now).text)).toBe('14 cze 09:00');
  });

  it('write sizes and local date-time fields', () => {
    expect([0, 1023, 1024, 1536, 1_048_575, 1_048_576, 5_347_737].map(formatSize)).toEqual(['0 B', '1023 B', '1 KB', '2 KB', '1024 KB', '1.0 MB', '5.1 MB']);
    const t = s(Date.UTC(2026, 0, 5, 7, 4));
    expect(toLocalField(t)).toBe('2026-01-05T08:04');
    expect(fromLocalField('2026-01-05T08:04')).toBe(t);
    for (const bad of ['', '2026-02-30T10:00', '2026-01-05 08:04', '2026-01-05T24:00']) expect(fromLocalField(bad)).toBeUndefined();
  });
});

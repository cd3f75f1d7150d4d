import { describe, expect, it } from 'vitest';
import { boundaries, dateBound, groupKey, periodHeading, readDate, weekStart } from './dates';

const local = (y: number, m: number, d: number, h = 0) => Math.floor(new Date(y, m - 1, d, h).getTime() / 1000);

describe('reading typed dates', () => {
  it.each([
    ['15.11.2023', 'from', local(2023, 11, 15)],
    ['15.11.2023', 'to', local(2023, 11, 16)],
    ['2.2024', 'to', local(2024, 3, 1)], // the whole of February 2024, leap day included
    ['2.2024', 'from', local(2024, 2, 1)],
    ['2024-02', 'from', local(2024, 2, 1)],
    ['2023-11-15', 'from', local(2023, 11, 15)],
    ['2023', 'from', local(2023, 1, 1)],
    ['2023', 'to', local(2024, 1, 1)],
    ['1/3/24', 'from', local(2024, 3, 1)],
    ['31.2.2024', 'from', null],
    ['24', 'from', null],
    ['13.2024', 'from', null],
    ['1.1.1969', 'from', null],
    ['12345', 'from', null],
    ['1.2.3.4', 'from', null],
    ['abc', 'to', null],
  ] as const)('%s as %s', (text, bound, want) => {
    expect(dateBound(text, bound)).toBe(want);
  });

  it('fills a missing day with the month end for To', () => {
    expect(readDate('2.2023', 'to')).toEqual({ y: 2023, m: 2, d: 28 });
  });
});

describe('week start per locale', () => {
  it.each([
    ['pl', 'en-US', 1],
    ['de', 'en-US', 1],
    ['en', 'en-US', 0],
    ['en', 'en-GB', 1],
    ['en', 'en-IL', 0],
  ] as const)('%s with browser %s starts on %i', (lang, locale, want) => {
    expect(weekStart(lang, locale)).toBe(want);
  });
});

describe('date groups', () => {
  // Wednesday 12 June 2024, 15:00 local.
  const now = new Date(2024, 5, 12, 15).getTime();
  const monday = boundaries(now, 1);
  const sunday = boundaries(now, 0);
  it.each([
    [local(2024, 6, 12, 9), 'today'],
    [local(2024, 6, 13, 9), 'today'], // a date ahead of now
    [local(2024, 6, 11, 23), 'yesterday'],
    [local(2024, 6, 10, 8), 'thisWeek'],
    [local(2024, 6, 9, 8), 'lastWeek'], // Sunday before: last week when weeks start on Monday
    [local(2024, 6, 3, 8), 'lastWeek'],
    [local(2024, 6, 2, 8), 'thisMonth'],
    [local(2024, 5, 20), 'lastMonth'],
    [local(2024, 2, 10), 'm-2024-02'],
    [local(2023, 12, 31), 'y-2023'],
  ])('Monday week: %i → %s', (t, want) => expect(groupKey({ date: t }, monday)).toBe(want));

  it('puts Sunday in this week when weeks start on Sunday', () => {
    expect(groupKey({ date: local(2024, 6, 9, 8) }, sunday)).toBe('thisWeek');
  });

  it('puts reminders first whatever their date', () => {
    expect(groupKey({ date: local(2020, 1, 1), reminder: true }, monday)).toBe('reminders');
  });

  it('keeps this week from ending before yesterday on the week’s first day', () => {
    const onMonday = boundaries(new Date(2024, 5, 10, 10).getTime(), 1);
    expect(onMonday.thisWeek).toBe(onMonday.yesterday);
    expect(groupKey({ date: local(2024, 6, 9, 10) }, onMonday)).toBe('yesterday');
    expect(groupKey({ date: local(2024, 6, 8, 10) }, onMonday)).toBe('lastWeek');
  });

  it('heads month groups with a capital month name and the year', () => {
    expect(periodHeading('m-2024-02', 'pl-PL')).toBe('Luty 2024');
    expect(periodHeading('y-2019', 'en-US')).toBe('2019');
  });
});

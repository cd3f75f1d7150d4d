import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { axisScale, dayLabel, durationText, metricChange } from './format';

describe('duration text', () => {
  it.each([
    [null, '—', '—'],
    [-30, '0 min', '0 min'],
    [29, '0 min', '0 min'],
    [45 * 60, '45 min', '45 min'],
    [3600, '1 h', '1 godz.'],
    [3 * 3600 + 300, '3 h 5 min', '3 godz. 5 min'],
    [86400, '1 day', '1 dzień'],
    [2 * 86400 + 4 * 3600, '2 days 4 h', '2 dni 4 godz.'],
    [5 * 86400, '5 days', '5 dni'],
  ])('%j s → %s / %s', (seconds, en, pl) => {
    expect(withLanguage('en', () => durationText(seconds))).toBe(en);
    expect(withLanguage('pl', () => durationText(seconds))).toBe(pl);
  });
});

describe('axis scale', () => {
  it.each([
    [0, 1, 1],
    [1, 1, 1],
    [4, 1, 4],
    [5, 2, 6],
    [8, 2, 8],
    [9, 5, 10],
    [20, 5, 20],
    [21, 10, 30],
    [41, 20, 60],
    [170, 50, 200],
    [201, 100, 300],
  ])('largest %i → step %i, top %i', (v, step, top) => {
    const s = axisScale(v);
    expect([s.step, s.top]).toEqual([step, top]);
    expect(s.ticks[s.ticks.length - 1]).toBe(top);
    expect(s.ticks.length - 1).toBeLessThanOrEqual(4);
  });
});

describe('day labels', () => {
  it.each([
    ['2026-03-05', 'pl', '5.03'],
    ['2026-03-05', 'de', '5.03.'],
    ['2026-03-05', 'en', '3/5'],
    ['2026-12-17', 'en', '12/17'],
    ['2026-12-17', 'pl', '17.12'],
  ] as const)('%s in %s → %s', (day, lang, want) => expect(dayLabel(day, lang)).toBe(want));
});

describe('change against the previous period', () => {
  it.each([
    ['count', 0, 4, 'higher', '\u22124 (\u2212100%)', 'bad'],
    ['count', 15, 12, 'higher', '+3 (+25%)', 'good'],
    ['count', 5, 0, 'neither', '+5', null],
    ['count', 7, 7, 'higher', '0 (0%)', null],
    ['duration', 3600, 5400, 'lower', '\u221230 min', 'good'],
    ['duration', 600, 600, 'lower', '0', null],
    ['duration', null, 600, 'lower', '—', null],
    ['rate', 80, 90, 'higher', '\u221210 pp', 'bad'],
    ['rate', 75, null, 'higher', '—', null],
  ] as const)('%s %j after %j', (kind, current, previous, better, text, mark) => {
    expect(withLanguage('en', () => metricChange(kind, current, previous, better))).toEqual({ text, mark });
  });
});

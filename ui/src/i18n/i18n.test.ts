import { describe, expect, it } from 'vitest';
import { errorText } from '../api/errorText';
import { effectiveLanguage, fill, parseChoice, pluralForm, translate } from './index';

describe('i18n', () => {
  it('chooses plural forms by each language rule', () => {
    const counts = [1, 2, 5, 12, 22, 1.5, 0, 112, -3];
    expect(counts.map((n) => pluralForm('pl', n))).toEqual(['one', 'few', 'many', 'many', 'few', 'few', 'many', 'many', 'few']);
    expect(counts.slice(0, 6).map((n) => pluralForm('en', n))).toEqual(['one', 'other', 'other', 'other', 'other', 'other']);
  });

  it('resolves the system choice from the preferred language', () => {
    expect(effectiveLanguage('system', ['pl-PL'])).toBe('pl');
    expect(effectiveLanguage('system', ['de-AT'])).toBe('de');
    expect(effectiveLanguage('system', ['fr-FR'])).toBe('en');
    expect(effectiveLanguage('system', [])).toBe('en');
    expect(effectiveLanguage('de', ['pl'])).toBe('de');
    expect(parseChoice('en')).toBe('en');
    expect(parseChoice('EN')).toBe('system');
    expect(parseChoice(null)).toBe('system');
  });

  it('fills named placeholders and keeps unknown ones visible', () => {
    expect(fill('{count} of {total}', { count: 3 })).toBe('3 of {total}');
    expect(fill('no values {x}')).toBe('no values {x}');
    expect(translate('no.such.key')).toBe('no.such.key');
  });

  it('turns any failure into one line', () => {
    const unknown = translate('shell.unknownError');
    expect(errorText('profile is locked')).toBe('profile is locked');
    expect(errorText('')).toBe(unknown);
    expect(errorText(new Error('boom'))).toBe('boom');
    expect(errorText({ error: 'bad' })).toBe('bad');
    expect(errorText({ code: 3 })).toBe('{"code":3}');
    expect(errorText(undefined)).toBe(unknown);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorText(cyclic)).toBe(unknown);
  });
});

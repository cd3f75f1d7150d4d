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

  it('lets a filled-in text that ends its sentence stand for the full stop after it', () => {
    const tpl = 'Couldn’t change the order: {error}. Refresh the list and try again.';
    const cases: [string, string][] = [
      ['disk full', 'Couldn’t change the order: disk full. Refresh the list and try again.'],
      ['Disk full.', 'Couldn’t change the order: Disk full. Refresh the list and try again.'],
      ['Disk full!', 'Couldn’t change the order: Disk full! Refresh the list and try again.'],
      ['Is the disk full?', 'Couldn’t change the order: Is the disk full? Refresh the list and try again.'],
      ['The disk is full…', 'Couldn’t change the order: The disk is full… Refresh the list and try again.'],
      ['Wait...', 'Couldn’t change the order: Wait... Refresh the list and try again.'],
      ['', 'Couldn’t change the order: . Refresh the list and try again.'],
    ];
    for (const [error, want] of cases) expect(fill(tpl, { error }), error).toBe(want);
    // At the end of the template too, and in every language; a stop inside a word is no sentence's.
    expect(fill('Vorgeschlagen: {reason}.', { reason: 'Gleiche Firma.' })).toBe('Vorgeschlagen: Gleiche Firma.');
    expect(fill('Nie udało się: {error}.\nSpróbuj ponownie.', { error: 'Brak miejsca.' })).toBe('Nie udało się: Brak miejsca.\nSpróbuj ponownie.');
    expect(fill('{name}.pdf', { name: 'Offer v2.' })).toBe('Offer v2..pdf');
    expect(fill('{count}. {what}', { count: 3, what: 'x' })).toBe('3. x');
  });

  it('writes a line’s apostrophes one way when a filled-in text writes them straight', () => {
    const cases: [string, Record<string, string>, string][] = [
      ['Couldn’t save: {error}', { error: "Couldn't sign in to imap.example.com" }, "Couldn't save: Couldn't sign in to imap.example.com"],
      ['Couldn’t save: {error}', { error: 'disk full' }, 'Couldn’t save: disk full'],
      ['Couldn’t save: {error}', { error: 'Couldn’t write' }, 'Couldn’t save: Couldn’t write'],
      // Quotes around a word are no apostrophes; the filled-in text is never changed.
      ['Couldn’t save: {error}', { error: "the 'Sent' folder" }, 'Couldn’t save: the \'Sent\' folder'],
      ['“{name}” isn’t here: {error}', { name: 'Bob’s notes', error: "can't read" }, '“Bob’s notes” isn’t here: can\'t read'],
    ];
    for (const [tpl, values, want] of cases) expect(fill(tpl, values), want).toBe(want);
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

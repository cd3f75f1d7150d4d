import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { checkEditor, criteriaFromView, defaultSearchName, emptyCriteria, parseDays, summaryText, type EditorFields } from './savedSearch';

const names = {
  accountEmail: (id: number) => (id === 1 ? 'anna@firma.pl' : undefined),
  folderName: (id: number) => (id === 10 ? 'Faktury' : undefined),
  categoryName: (id: number) => (id === 5 ? 'Oferty' : undefined),
};
const en = <T>(fn: () => T) => withLanguage('en', fn);

describe('saved search summary', () => {
  it.each([
    [{}, 'all mail'],
    [{ text: ' invoice ', from: 'bob', unread: true }, '„invoice” · from: bob · unread · all mail'],
    [{ accountId: 1, folderId: 10, attachments: true }, 'anna@firma.pl: Faktury · with attachment'],
    [{ accountId: 1 }, 'anna@firma.pl'],
    [{ folderId: 99, flagged: true, categoryId: 5, newerDays: 7, olderDays: 30 }, '… · flagged · category: Oferty · newer than 7 days · older than 30 days'],
  ])('of %j reads %s', (c, text) => {
    expect(en(() => summaryText({ ...emptyCriteria(), ...c }, names))).toBe(text);
  });
});

describe('default name of a new search', () => {
  it.each([
    [{ text: 'invoice' }, [], 'invoice'],
    [{ text: '  ', from: 'bob@x.pl' }, [], 'bob@x.pl'],
    [{ unread: true }, [], 'unread'],
    [{ accountId: 1 }, [], 'anna@firma.pl'],
    [{ text: 'Invoice' }, ['invoice'], 'Invoice (2)'],
    [{ text: 'invoice' }, ['Invoice', 'INVOICE (2)', 'invoice (3)'], 'invoice (4)'],
    [{ text: 'x'.repeat(80) }, [], 'x'.repeat(56)],
  ])('of %j beside %j is %s', (c, taken, name) => {
    expect(en(() => defaultSearchName({ ...emptyCriteria(), ...c }, names, taken))).toBe(name);
  });

  it('takes the quotes off a quoted first part', () => {
    expect(en(() => defaultSearchName({ ...emptyCriteria(), text: '„offer”' }, names, []))).toBe('offer');
  });
});

describe('day fields', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['1', 1],
    ['36500', 36500],
    ['0', undefined],
    ['36501', undefined],
    ['7.5', undefined],
    ['-3', undefined],
    ['1e3', undefined],
  ])('%j reads %s', (text, want) => {
    expect(parseDays(text)).toBe(want);
  });
});

describe('saving from the editor', () => {
  const base: EditorFields = { name: 'Mine', text: '', from: '', accountId: null, folderId: null, unread: false, attachments: false, flagged: false, categoryId: null, newer: '', older: '' };
  it.each([
    [{ newer: '0', unread: true }, 'Number of days: a whole number from 1 to 36500, or leave it empty.'],
    [{ older: '36501', unread: true }, 'Number of days: a whole number from 1 to 36500, or leave it empty.'],
    [{ text: '   ' }, 'Set at least one condition.'],
    [{ unread: true, name: '  ' }, 'Enter a name for the search.'],
  ])('refuses %j', (f, error) => {
    expect(en(() => checkEditor({ ...base, ...f }))).toEqual({ error });
  });

  it('takes a day bound alone as a condition and an empty one as none', () => {
    const r = en(() => checkEditor({ ...base, newer: ' 14 ', older: '' }));
    expect(r).toEqual({ name: 'Mine', criteria: { ...emptyCriteria(), newerDays: 14, olderDays: null } });
  });
});

describe('criteria from the mail view', () => {
  it('carry the folder with its account, the flags and a single category filter', () => {
    const r = criteriaFromView({ search: ' offer ', selection: 10, folderAccount: 1, filters: { unread: true, categories: [5] } });
    expect(r).toEqual({ skipped: false, criteria: { ...emptyCriteria(), text: 'offer', folderId: 10, accountId: 1, unread: true, categoryId: 5 } });
  });

  it('say what they leave out', () => {
    expect(criteriaFromView({ search: '', selection: { category: 3 }, filters: { categories: [5, 6] } })).toEqual({ skipped: true, criteria: { ...emptyCriteria(), categoryId: 3 } });
    expect(criteriaFromView({ search: '', selection: 'inbox', filters: { vip: true } }).skipped).toBe(true);
  });

  it.each([
    [{ label: 0 }, true],
    [{ label: 3 }, true],
    [{ important: true }, true],
    [{ dateFrom: 1_700_000_000 }, true],
    [{ dateTo: 1_700_000_000 }, true],
    [{ categories: [5] }, false],
    [{ unread: true, flagged: true, attachments: true }, false],
  ])('with the list filter %j count as skipping parts: %s', (filters, skipped) => {
    expect(criteriaFromView({ search: 'x', selection: 'search', filters }).skipped).toBe(skipped);
  });
});

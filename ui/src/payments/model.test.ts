import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { amountForEdit, daysToDue, dueRelation, hasPdf, isIncomplete, paySums, type PaymentItem } from './model';

// Late evening local time: a calendar-day count taken from UTC or from the moment would be off.
const today = new Date(2026, 2, 10, 23, 30);

const item = (over: Partial<PaymentItem>): PaymentItem => ({
  id: 1,
  status: 'open',
  issuer: 'Issuer',
  sender: 'bills@example.com',
  amount: 10_000,
  currency: 'PLN',
  due: '2026-03-12',
  docNumber: '',
  receivedAt: 0,
  subject: 'Invoice',
  source: 'rules',
  ...over,
});

describe('due relation', () => {
  it.each([
    ['2026-03-09', 'overdue', -1],
    ['2026-03-10', 'today', 0],
    ['2026-03-11', 'soon', 1],
    ['2026-03-17', 'soon', 7],
    ['2026-03-18', 'later', 8],
    ['2026-04-01', 'later', 22],
    // across the change to summer time at the end of March
    ['2026-03-30', 'later', 20],
    ['2025-12-31', 'overdue', -69],
  ])('%s is %s (%i days)', (due, relation, days) => {
    expect(dueRelation(due, today)).toBe(relation);
    expect(daysToDue(due, today)).toBe(days);
  });

  it.each([null, '', '12.03.2026', '2026-3-1'])('%j is no due date', (due) => {
    expect(dueRelation(due, today)).toBeNull();
  });
});

describe('sum cards', () => {
  it('count an item due yesterday in all three cards', () => {
    const sums = paySums([item({ due: '2026-03-09', amount: 12_345 })], today);
    const line = [{ currency: 'PLN', amount: 12_345 }];
    expect(sums).toEqual({ next7: line, next30: line, overdue: line });
  });

  it('sum per currency, the larger total first, an empty currency on its own line', () => {
    const sums = paySums(
      [
        item({ id: 1, currency: 'EUR', amount: 5_000, due: '2026-03-11' }),
        item({ id: 2, currency: 'EUR', amount: 7_000, due: '2026-03-15' }),
        item({ id: 3, currency: 'PLN', amount: 20_000, due: '2026-03-16' }),
        item({ id: 4, currency: '', amount: 300, due: '2026-03-12' }),
      ],
      today,
    );
    expect(sums.next7).toEqual([
      { currency: 'PLN', amount: 20_000 },
      { currency: 'EUR', amount: 12_000 },
      { currency: '', amount: 300 },
    ]);
    expect(sums.next30).toEqual(sums.next7);
    expect(sums.overdue).toEqual([]);
  });

  it('leave out closed items, items without an amount or due date, and those past 30 days', () => {
    const sums = paySums(
      [
        item({ id: 1, status: 'paid', due: '2026-03-09' }),
        item({ id: 2, status: 'ignored' }),
        item({ id: 3, amount: null }),
        item({ id: 4, due: null }),
        item({ id: 5, due: '2026-04-09', amount: 1 }),
        item({ id: 6, due: '2026-04-10', amount: 2 }),
        item({ id: 7, due: '2026-03-20', amount: 4 }),
      ],
      today,
    );
    expect(sums.next7).toEqual([]);
    expect(sums.next30).toEqual([{ currency: 'PLN', amount: 5 }]);
    expect(sums.overdue).toEqual([]);
  });

  it('equal totals go by currency', () => {
    const sums = paySums([item({ id: 1, currency: 'USD' }), item({ id: 2, currency: 'CHF' })], today);
    expect(sums.next7.map((s) => s.currency)).toEqual(['CHF', 'USD']);
  });
});

describe('items', () => {
  it('an open item lacking an amount or due date is incomplete; a closed one never', () => {
    expect([item({ amount: null }), item({ due: null }), item({}), item({ status: 'paid', amount: null })].map(isIncomplete)).toEqual([true, true, false, false]);
  });

  it('the editor starts with two decimals and the language’s separator', () => {
    expect(amountForEdit(123_450, 'en')).toBe('1234.50');
    expect(amountForEdit(123_450, 'pl')).toBe('1234,50');
    expect(withLanguage('de', () => amountForEdit(5))).toBe('0,05');
    expect(amountForEdit(null, 'en')).toBe('');
  });

  it('a PDF is known by its name in any case or by its type', () => {
    expect(hasPdf([{ name: 'FAKTURA.PDF', mime: 'application/octet-stream' }])).toBe(true);
    expect(hasPdf([{ name: 'scan', mime: 'Application/PDF' }])).toBe(true);
    expect(hasPdf([{ name: 'invoice.pdf.zip', mime: 'application/zip' }, { name: 'x.png', mime: 'image/png' }])).toBe(false);
    expect(hasPdf(undefined)).toBe(false);
  });
});

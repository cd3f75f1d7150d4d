import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { acceptReport, approvalStep, cardRows, checkedOf, differingEdits, editStart, type Proposal, type SummaryRow } from './model';

const prop = (ticketId: number, over: Partial<Proposal> = {}): Proposal => ({
  accountId: 1,
  accountEmail: 'a@example.com',
  ticketId,
  subject: `S${ticketId}`,
  clientName: null,
  clientEmail: null,
  companyName: null,
  createdAt: 0,
  stale: false,
  changed: ['priority'],
  current: { priority: 3, category: null, due: null },
  proposed: { priority: 1, category: 'Billing', due: 1_800_000_000 },
  ...over,
});

describe('edits sent with an approval', () => {
  it.each([
    ['nothing changed', {}, null],
    ['priority only', { priority: 2 }, { priority: 2 }],
    ['category trimmed; same after trimming is no change', { category: '  Billing ' }, null],
    ['category cleared', { category: '' }, { category: '' }],
    ['due removed', { due: null }, { due: null }],
    ['edited back to the proposal', { priority: 1, category: 'Billing' }, null],
  ])('%s', (_name, change, want) => {
    const p = prop(1);
    expect(differingEdits(p, { ...editStart(p), ...change })).toEqual(want);
  });
});

describe('approval confirmations', () => {
  it('asks the outdated question for one outdated proposal, approve-all always asks, a fresh single one runs', () => {
    expect(approvalStep([prop(1, { stale: true })], false)).toEqual({ kind: 'stale', stale: 1, total: 1 });
    expect(approvalStep([prop(1), prop(2, { stale: true })], true)).toEqual({ kind: 'stale', stale: 1, total: 2 });
    expect(approvalStep([prop(1), prop(2)], true)).toEqual({ kind: 'all', count: 2 });
    expect(approvalStep([prop(1)], false)).toEqual({ kind: 'run' });
  });

  it('counts only checked proposals still in the list and of the card’s account', () => {
    const list = [prop(1), prop(2, { accountId: 2 }), prop(3)];
    expect(checkedOf(list, 1, new Set([1, 2, 99])).map((p) => p.ticketId)).toEqual([1]);
  });

  it('reports approvals with the failed tickets', () => {
    const r = withLanguage('en', () => acceptReport([{ ticketId: 1, ok: true }, { ticketId: 2, ok: false, error: 'outdated' }, { ticketId: 3, ok: false }], new Map([[2, 'Invoice']])));
    expect(r).toEqual({ text: 'Approved 1 of 3. Failures: 2.', failures: ['#2 Invoice: outdated', '#3: unknown error'], bad: true });
    expect(withLanguage('pl', () => acceptReport([{ ticketId: 1, ok: true }], new Map()).text)).toBe('Zatwierdzono 1 z 1.');
  });
});

describe('account cards', () => {
  const sum = (accountId: number, total: number): SummaryRow => ({ accountId, accountEmail: `a${accountId}@example.com`, total, stale: 0, byPriority: [0, total, 0, 0, 0, 0], categoryChanges: 0, withDue: 0, inputTokens: 0, outputTokens: 0, createTotal: 0 });
  const emailOf = (id: number) => `known${id}@example.com`;

  it('keeps the card of an account whose last suggestion went while its report is open, once', () => {
    // The core's summary no longer lists an account without suggestions.
    const rows = cardRows([sum(1, 2)], [prop(1), prop(2)], [2, 1], emailOf);
    expect(rows.map((r) => [r.accountId, r.accountEmail, r.total])).toEqual([
      [1, 'a1@example.com', 2],
      [2, 'known2@example.com', 0],
    ]);
  });

  it('shows no card for an account without suggestions or report', () => {
    expect(cardRows([sum(1, 0)], [], [], emailOf)).toEqual([]);
    expect(cardRows([sum(1, 0)], [prop(1)], [], emailOf).map((r) => r.accountId)).toEqual([1]);
  });
});

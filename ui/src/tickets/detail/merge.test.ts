import { describe, expect, it, vi } from 'vitest';

vi.mock('../../api', () => ({ core: {}, ticketTools: {}, mailOps: {}, moveUndo: {}, shellOps: {}, onEvent: {} }));
const { mergeCandidates } = await import('./MergeDialog');
const { pendingRemoval } = await import('../pendingRemoval');

const row = (id: number, accountId = 1) => ({ id, accountId, subject: `T${id}`, priority: 3, status: 'open', category: null, due: null, clientName: null, clientEmail: null, lastMessageAt: 0 });

describe('merge candidates', () => {
  it('leave out the ticket itself, other accounts and tickets being removed, and stop at 30', () => {
    const self = { id: 1, accountId: 1, contactId: null };
    pendingRemoval.add([3]);
    try {
      const got = mergeCandidates([row(1), row(2), row(3), row(4, 2), row(5)], self).map((r) => r.id);
      expect(got).toEqual([2, 5]);
    } finally {
      pendingRemoval.release([3]);
    }
    const many = Array.from({ length: 40 }, (_, i) => row(i + 10));
    expect(mergeCandidates(many, self)).toHaveLength(30);
    expect(mergeCandidates(null, self)).toEqual([]);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { cmd: string; args: unknown[] }[] = [];
let dialogAnswer = 'Cancel';
vi.mock('../api', () => {
  const answer = (cmd: string) => (...args: unknown[]) => {
    calls.push({ cmd, args });
    if (cmd === 'bulk') return Promise.resolve((args[0] as number[]).map((id) => ({ ticketId: id, ok: id !== 3, error: id === 3 ? 'locked' : null })));
    if (cmd === 'dialog') return Promise.resolve(dialogAnswer);
    if (cmd === 'move') return Promise.resolve((args[0] as number[]).map((id) => ({ ticketId: id, ok: true, moved: 2, messages: [{ id: 100 + id, from: 7 }, { id: 200 + id, from: 8 }] })));
    return Promise.resolve(null);
  };
  return {
    core: { ticketUpdate: answer('update') },
    mailOps: { ticketsBulkUpdate: answer('bulk'), ticketsMove: answer('move'), ticketsDismiss: answer('dismiss') },
    moveUndo: { messagesMoveBack: answer('moveBack') },
    ticketTools: { ticketsMerge: answer('merge'), ticketsMergePlan: answer('plan') },
    ai: { analyzeTickets: answer('ai') },
    shellOps: { message: answer('dialog') },
    onEvent: {},
  };
});
const toasts: { text: string; undo?: () => unknown; commit?: () => unknown; onUndone?: () => void }[] = [];
vi.mock('../shell/toasts', () => ({ showToast: (t: (typeof toasts)[number]) => toasts.push(t) }));

const { withLanguage } = await import('../i18n');
const { dropStatus, moveTickets, notTicket, patchTickets } = await import('./actions');
const { pendingRemoval } = await import('./pendingRemoval');
type Row = import('./model').TicketRow;

const row = (id: number, over: Partial<Row> = {}): Row => ({ id, accountId: 1, subject: `T${id}`, priority: 3, status: 'open', category: null, due: null, clientName: null, clientEmail: null, lastMessageAt: 0, ...over });
const deleting = { id: 1, email: 'del@example.com', onClose: 'delete', deleteMode: 'permanent', keepLocalCopy: false };
const moving = { id: 2, email: 'move@example.com', onClose: 'move', deleteMode: 'trash', keepLocalCopy: false };
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  calls.length = 0;
  toasts.length = 0;
  dialogAnswer = 'Cancel';
});

describe('closing on the board', () => {
  it('asks before a drop on Closed deletes mail for good; declining changes nothing', async () => {
    const t = row(5);
    expect(await dropStatus(t, 'closed', [deleting, moving])).toBe(false);
    expect(sent('dialog')).toHaveLength(1);
    expect(sent('update')).toEqual([]);
    dialogAnswer = withLanguage('pl', () => 'Zamknij i usuń');
    expect(await withLanguage('pl', () => dropStatus(t, 'closed', [deleting]))).toBe(true);
    expect(sent('update')).toEqual([[5, { status: 'closed' }]]);
  });

  it('asks nothing for an account that keeps its mail, and a drop elsewhere never asks', async () => {
    await dropStatus(row(6, { accountId: 2 }), 'closed', [deleting, moving]);
    await dropStatus(row(7), 'waiting', [deleting]);
    expect(sent('dialog')).toEqual([]);
    expect(sent('update')).toEqual([[6, { status: 'closed' }], [7, { status: 'waiting' }]]);
    // Undo of the move to waiting restores the previous status by a single update.
    await toasts[1].undo!();
    expect(sent('update').at(-1)).toEqual([7, { status: 'open' }]);
  });
});

describe('keyboard changes', () => {
  it('reopening a closed ticket with W and undoing closes it again without its mail action', async () => {
    const rows = new Map([[9, row(9, { status: 'closed' })]]);
    const report = await patchTickets([9], { status: 'open' }, rows, [deleting], true);
    expect(report).toBeNull();
    expect(sent('dialog')).toEqual([]);
    await toasts[0].undo!();
    expect(sent('bulk')).toEqual([[[9], { status: 'open' }], [[9], { status: 'closed', onClose: 'nothing' }]]);
  });

  it('closing three tickets with one already closed: the question first, the toast counts two, failures are reported', async () => {
    dialogAnswer = withLanguage('en', () => 'Close and Delete');
    const rows = new Map([
      [1, row(1, { status: 'closed' })],
      [2, row(2, { status: 'new' })],
      [4, row(4, { status: 'waiting' })],
      [3, row(3)],
    ]);
    const report = await withLanguage('en', () => patchTickets([1, 2, 4, 3], { status: 'closed' }, rows, [deleting], false));
    expect(sent('dialog')).toHaveLength(1);
    expect((calls[0].args[0] as string).startsWith('Closing 3 tickets will permanently delete')).toBe(true);
    expect(report && report !== 'declined' && report.failures).toEqual([{ name: 'T3', error: 'locked' }]);
    expect(toasts.map((t) => t.text)).toEqual(['Closed 2 tickets']);
    await toasts[0].undo!();
    expect(sent('bulk').slice(1)).toEqual([[[2], { status: 'new' }], [[4], { status: 'waiting' }]]);
  });

  it('a priority key names the count only when several tickets changed, and Undo restores only those', async () => {
    const rows = new Map([[1, row(1, { priority: 2 })], [2, row(2, { priority: 4 })], [4, row(4, { priority: 3 })]]);
    await withLanguage('en', () => patchTickets([1, 2, 4], { priority: 2 }, rows, [], true));
    await withLanguage('en', () => patchTickets([1], { priority: 1 }, rows, [], true));
    expect(toasts.map((t) => t.text)).toEqual(['Priority: High · 2 tickets', 'Priority: Critical']);
    await toasts[0].undo!();
    expect(sent('bulk').slice(2)).toEqual([[[2], { priority: 4 }], [[4], { priority: 3 }]]);
  });

  it('a declined question sends nothing', async () => {
    const rows = new Map([[2, row(2)]]);
    expect(await patchTickets([2], { status: 'closed' }, rows, [deleting], true)).toBe('declined');
    expect(sent('bulk')).toEqual([]);
  });
});

describe('moving and dismissing', () => {
  it('fails tickets of another account than the folder without sending them', async () => {
    const rows = new Map([[1, row(1)], [2, row(2, { accountId: 2, subject: '' })]]);
    const report = await withLanguage('en', () => moveTickets([1, 2], 40, 1, 'Done', rows));
    expect(sent('move')).toEqual([[[1], 40]]);
    expect(report.failures).toEqual([{ name: 'ticket #2', error: 'ticket belongs to a different account than the selected folder' }]);
    expect(report.bad).toBe(true);
    expect(report.text).toBe('Moved ticket mail to “Done”: 1 of 2. Failed: 1. Messages: 2.');
    // Undo sends each message back to the folder it came from.
    await toasts[0].undo!();
    expect(sent('moveBack')).toEqual([[[101], 7], [[201], 8]]);
  });

  it('"Not a ticket" hides the tickets, sends nothing until the toast commits, and Undo brings them back', async () => {
    notTicket([11, 12]);
    expect([...pendingRemoval.current]).toEqual([11, 12]);
    toasts[0].onUndone!();
    expect([...pendingRemoval.current]).toEqual([]);
    expect(sent('dismiss')).toEqual([]);
    notTicket([13]);
    await toasts[1].commit!();
    expect(sent('dismiss')).toEqual([[[13]]]);
    expect(pendingRemoval.current.has(13)).toBe(false);
  });
});

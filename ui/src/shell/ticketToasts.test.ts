import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { cmd: string; args: unknown[] }[] = [];
const answer = (cmd: string) => (...args: unknown[]) => {
  calls.push({ cmd, args });
  if (cmd === 'moveBack') return Promise.resolve((args[0] as number[]).map((id) => ({ ok: id !== 12, error: id === 12 ? 'gone' : null })));
  if (cmd === 'bulk' || cmd === 'dismiss') return Promise.resolve((args[0] as number[]).map((id) => ({ ticketId: id, ok: id !== 3, error: id === 3 ? 'locked' : null })));
  return Promise.resolve(null);
};
vi.mock('../api', () => ({
  core: { ticketUpdate: answer('update'), messagesSetFlags: answer('flags') },
  mailOps: { ticketsBulkUpdate: answer('bulk'), ticketsDismiss: answer('dismiss') },
  moveUndo: { messagesMoveBack: answer('moveBack') },
  ticketTools: { ticketsMerge: answer('merge') },
}));

const { closedToast, fieldChangedToast, mergeToast, movedToast, notTicketToast, statusChangedToast } = await import('./ticketToasts');

beforeEach(() => {
  calls.length = 0;
});

describe('ticket toasts', () => {
  it('restore a previous "closed" without running the close action again', async () => {
    await statusChangedToast(7, 'In progress', 'closed').undo!();
    await statusChangedToast(8, 'Closed', 'waiting').undo!();
    expect(calls).toEqual([
      { cmd: 'update', args: [7, { status: 'closed', onClose: 'nothing' }] },
      { cmd: 'update', args: [8, { status: 'waiting' }] },
    ]);
    calls.length = 0;
    await fieldChangedToast('Status: open', 'status', [{ id: 1, status: 'closed' }, { id: 2, status: 'new' }]).undo!();
    expect(calls).toEqual([
      { cmd: 'bulk', args: [[1], { status: 'closed', onClose: 'nothing' }] },
      { cmd: 'bulk', args: [[2], { status: 'new' }] },
    ]);
  });

  it('reopen closed tickets by their previous status, a closed one as open, and count failures', async () => {
    const result = await closedToast([{ id: 1, status: 'new' }, { id: 2, status: 'closed' }, { id: 3, status: 'new' }]).undo!();
    expect(calls).toEqual([
      { cmd: 'bulk', args: [[1, 3], { status: 'new' }] },
      { cmd: 'bulk', args: [[2], { status: 'open' }] },
    ]);
    expect(result).toMatch(/1 .*3.*locked/);
  });

  it('dismiss and merge only when their toast commits, the kept ticket first', async () => {
    const dismiss = notTicketToast([4, 5]);
    const merge = mergeToast(9, [10, 11]);
    expect(calls).toEqual([]);
    await dismiss.commit!();
    await merge.commit!();
    expect(calls).toEqual([
      { cmd: 'dismiss', args: [[4, 5]] },
      { cmd: 'merge', args: [[9, 10, 11], 9] },
    ]);
  });

  it('move messages back per source folder and report what could not be restored', async () => {
    const text = await movedToast('Moved', [
      { messageId: 11, fromFolderId: 1 },
      { messageId: 12, fromFolderId: 2 },
      { messageId: 13, fromFolderId: 1 },
    ]).undo!();
    expect(calls.map((c) => c.args)).toEqual([[[11, 13], 1], [[12], 2]]);
    expect(text).toMatch(/1 .* 3 \(gone\)/);
  });
});

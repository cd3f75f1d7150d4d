import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { moveReport, parseMovePayload, runMove, undoMove, type MoveApi } from './dropMove';
import { item, menuPlace, nextEnabled, sep, tidy } from './menu';

const data = (entries: Record<string, string>) => ({ getData: (t: string) => entries[t] ?? '' });

describe('drop payload', () => {
  it.each([
    [{ 'application/x-torvelle-messages': '{"accountId":1,"ids":[4,5],"folder":2}' }, { messageIds: [4, 5], ticketIds: [] }],
    [{ 'application/x-torvelle-move': '{"messageIds":[1],"ticketIds":[7,"x",8.5]}' }, { messageIds: [1], ticketIds: [7] }],
    [{ 'application/x-torvelle-move': '{"messageIds":[],"ticketIds":[]}' }, null],
    [{ 'application/x-torvelle-messages': 'not json' }, null],
    [{ 'text/plain': '{"ids":[1]}' }, null],
  ])('%j reads %j', (entries, want) => {
    expect(parseMovePayload(data(entries))).toEqual(want);
  });
});

function fakeApi(moveBack: (ids: number[], from: number) => unknown = (ids) => ids.map(() => ({ ok: true }))) {
  const calls: [string, number[], number][] = [];
  const api: MoveApi = {
    moveMessages: async (ids, to) => {
      calls.push(['messages', ids, to]);
      return ids.map((id) => (id === 3 ? { ok: false, error: 'gone', messageId: id } : { ok: true, messageId: id, fromFolderId: id < 10 ? 1 : 2 }));
    },
    moveTickets: async (ids, to) => {
      calls.push(['tickets', ids, to]);
      return ids.map(() => ({ ok: true, messages: [{ id: 50, from: 4 }, { id: 51, from: 9 }] }));
    },
    moveBack: async (ids, from) => {
      calls.push(['back', ids, from]);
      return moveBack(ids, from);
    },
  };
  return { api, calls };
}

describe('moving by drop', () => {
  it('moves messages and tickets at once and remembers where each message came from', async () => {
    const { api, calls } = fakeApi();
    const o = await runMove(api, { messageIds: [1, 12], ticketIds: [30] }, 9);
    expect(calls).toEqual([['messages', [1, 12], 9], ['tickets', [30], 9]]);
    // A ticket message that already sat in the target has nothing to undo.
    expect(o).toEqual({ total: 3, failed: 0, firstError: null, undo: [{ id: 1, from: 1 }, { id: 12, from: 2 }, { id: 50, from: 4 }] });
  });

  it('undoes per source folder and reports what did not come back', async () => {
    const { api, calls } = fakeApi((ids, from) => ids.map((id) => ({ ok: !(from === 2 && id === 12), error: 'locked' })));
    const text = await withLanguage('en', () => undoMove(api, [{ id: 1, from: 1 }, { id: 2, from: 1 }, { id: 12, from: 2 }]));
    expect(calls).toEqual([['back', [1, 2], 1], ['back', [12], 2]]);
    expect(text).toBe('Couldn’t restore 1 of 3: locked.');
  });

  it('counts a failed undo call against all its messages', async () => {
    const { api } = fakeApi(() => {
      throw 'server gone';
    });
    expect(await withLanguage('en', () => undoMove(api, [{ id: 1, from: 1 }, { id: 2, from: 1 }]))).toBe('Couldn’t restore 2 of 2: server gone.');
  });

  it.each([
    [{ total: 3, failed: 0, firstError: null, undo: [{ id: 1, from: 1 }] }, null, 'Moved to “Archive”: 3.'],
    [{ total: 2, failed: 0, firstError: null, undo: [] }, 'Moved to “Archive”: 2.', null],
    [{ total: 3, failed: 1, firstError: 'gone', undo: [{ id: 1, from: 1 }] }, 'Couldn’t move 1 of 3 to “Archive”: gone', 'Moved to “Archive”: 2.'],
    [{ total: 2, failed: 2, firstError: null, undo: [] }, 'Couldn’t move 2 of 2 to “Archive”: unknown error', null],
  ])('reports %j', (o, toast, undoText) => {
    const r = withLanguage('en', () => moveReport(o, 'Archive'));
    expect(r.toast).toBe(toast);
    expect(r.undoToast?.text ?? null).toBe(undoText);
  });

  it('reports a partly failed drop with the real failures', async () => {
    const { api } = fakeApi();
    const o = await runMove(api, { messageIds: [1, 3], ticketIds: [] }, 9);
    expect(o).toMatchObject({ total: 2, failed: 1, firstError: 'gone', undo: [{ id: 1, from: 1 }] });
  });
});

describe('sidebar context menu', () => {
  const noop = () => undefined;
  const list = [item('a', noop, { disabled: true }), sep, item('b', noop), item('c', noop, { disabled: true }), item('d', noop)];

  it('moves the focus over enabled items with wrap-around', () => {
    expect(nextEnabled(list, -1, 1)).toBe(2);
    expect(nextEnabled(list, 2, 1)).toBe(4);
    expect(nextEnabled(list, 4, 1)).toBe(2);
    expect(nextEnabled(list, 2, -1)).toBe(4);
    expect(nextEnabled([sep], -1, 1)).toBe(-1);
  });

  it('keeps the menu inside the window', () => {
    expect(menuPlace(1000, 700, 1024, 768, 300)).toEqual({ left: 764, top: 464 });
    expect(menuPlace(-5, -5, 1024, 768, 100)).toEqual({ left: 4, top: 4 });
  });

  it('drops leading, trailing and doubled separators', () => {
    expect(tidy([sep, item('a', noop), sep, sep, item('b', noop), sep]).map((i) => i.kind)).toEqual(['item', 'sep', 'item']);
  });
});

import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { groupHead, selectionState, type KnownList } from './selection';

const list = (loaded: boolean, ids: number[]): KnownList => ({ loaded, has: (id) => ids.includes(id) });

describe('a selection of the user’s own lists', () => {
  const lists = { group: list(true, [1]), category: list(false, []), saved: list(true, [7]) };
  it.each([
    [{ group: 1 }, 'ok'],
    [{ group: 2 }, 'gone'],
    [{ category: 3 }, 'loading'],
    [{ saved: 7 }, 'ok'],
    [{ saved: 8 }, 'gone'],
    [{ vip: 4 }, 'ok'],
    [12, 'ok'],
    ['inbox', 'ok'],
    ['search', 'ok'],
    [null, 'ok'],
  ] as const)('%j is %s', (scope, state) => {
    expect(selectionState(scope, lists)).toBe(state);
  });
});

describe('the favourite group head', () => {
  const accounts = [
    { id: 1, email: 'anna@firma.pl', folders: [{ id: 10, name: 'INBOX', delimiter: '/', role: 'inbox', selectable: true }, { id: 11, name: 'Klienci/Łódź', delimiter: '/', role: null, selectable: true }] },
    { id: 2, email: 'biuro@firma.pl', folders: [{ id: 20, name: 'Faktury', delimiter: '/', role: null, selectable: true }] },
  ];
  it('counts watched folders and their accounts and lists every member', () => {
    const h = withLanguage('en', () =>
      groupHead({ members: [{ folderId: 10, watched: true }, { folderId: 11, watched: true }, { folderId: 20, watched: false }, { folderId: 99, watched: true }] }, accounts),
    );
    expect(h).toEqual({ watched: 2, accounts: 1, title: 'anna@firma.pl: INBOX\nanna@firma.pl: Łódź\nbiuro@firma.pl: Faktury (not watched)' });
  });

  it('says when there is no folder', () => {
    expect(withLanguage('en', () => groupHead({ members: [] }, accounts))).toEqual({ watched: 0, accounts: 0, title: 'No folders' });
  });
});

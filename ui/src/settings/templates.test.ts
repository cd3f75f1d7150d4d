// @vitest-environment jsdom
// The reply-template rules: the preview read in an inert document, the shortcut as typed, moving
// within one level, the field list, and what the delete question adds; and moving on an account's
// Templates tab over a fake core that checks the ids as the real one does.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { withLanguage } from '../i18n';
import { fieldList, movedIds, previewOf, removalLines, shortcutTyped, type ReplyTemplate } from './templates/templateModel';

// Account 3 stores an override of the profile's "Received" and two templates of its own.
const stored = [
  { id: 1, accountId: null, name: 'Received', position: 0 },
  { id: 2, accountId: null, name: 'Closed', position: 1 },
  { id: 10, accountId: 3, name: 'received', position: 0 },
  { id: 11, accountId: 3, name: 'Own A', position: 1 },
  { id: 12, accountId: 3, name: 'Own B', position: 2 },
];
const reorders: unknown[][] = [];
vi.mock('../api', () => ({
  templates: {
    effective: () =>
      Promise.resolve([
        { ...stored[2], scope: 'override' },
        { ...stored[1], scope: 'profile' },
        ...stored.filter((t) => t.accountId === 3 && t.id !== 10).sort((a, b) => a.position - b.position).map((t) => ({ ...t, scope: 'account' })),
      ].map((t) => ({ shortcut: '', body: '<p>x</p>', updatedAt: 0, ...t }))),
    reorder: (accountId: number | null, ids: number[]) => {
      reorders.push([accountId, ids]);
      const scope = stored.filter((t) => t.accountId === accountId).map((t) => t.id).sort((a, b) => a - b);
      if ([...ids].sort((a, b) => a - b).join() !== scope.join()) return Promise.reject('The list of reply templates changed in the meantime. Refresh it and try again.');
      ids.forEach((id, i) => (stored.find((t) => t.id === id)!.position = i));
      return Promise.resolve(null);
    },
  },
  onEvent: { replyTemplatesChanged: () => Promise.resolve(() => undefined), mailChanged: () => Promise.resolve(() => undefined) },
  diag: { note: () => undefined },
}));
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const { AccountTemplates } = await import('./templates/TemplatesPage');

const tpl = (over: Partial<ReplyTemplate>): ReplyTemplate => ({ id: 1, accountId: null, name: 'Received', shortcut: '', body: '', updatedAt: 0, ...over });

describe('reply templates', () => {
  it('previews the text: tags gone, blocks and breaks as spaces, cut at 180', () => {
    expect(previewOf('<p>Hello <b>there</b></p><p>Second&nbsp;line<br>third</p>')).toBe('Hello there Second line third');
    expect(previewOf(`<p>${'a'.repeat(200)}</p>`)).toBe(`${'a'.repeat(180)}…`);
  });

  it('reads a hostile body without running or loading anything', async () => {
    const w = window as unknown as { hit?: number };
    const text = previewOf('<img src="x" onerror="window.hit = 1"><script>window.hit = 2</script><p onclick="window.hit = 3">Hi</p>');
    await new Promise((r) => setTimeout(r, 20));
    expect(text).toBe('Hi');
    expect(w.hit).toBeUndefined();
    expect(document.querySelector('img')).toBeNull();
  });

  it('drops white space from a shortcut as it is typed', () => {
    expect(shortcutTyped(' po  twierdzam ')).toBe('potwierdzam');
    expect(shortcutTyped('x'.repeat(40))).toHaveLength(31);
  });

  it('moves within its level and not past an end', () => {
    const level = [{ id: 4 }, { id: 7 }, { id: 9 }];
    expect(movedIds(level, 7, -1)).toEqual([7, 4, 9]);
    expect(movedIds(level, 7, 1)).toEqual([4, 9, 7]);
    expect(movedIds(level, 4, -1)).toBeNull();
    expect(movedIds(level, 9, 1)).toBeNull();
    expect(movedIds(level, 5, 1)).toBeNull();
  });

  it('lists the fields in the interface language', () => {
    expect(withLanguage('en', fieldList)).toBe('{first name}, {last name}, {client}, {company}, {ticket number}, {subject}, {deadline}, {my name} and {date}');
    expect(withLanguage('pl', fieldList).startsWith('{imię}, {nazwisko}')).toBe(true);
  });

  it('says what a deletion leaves', () => {
    expect(removalLines(tpl({ overrides: 2 }))).toEqual([{ key: 'compose.tplRemoveAll' }, { key: 'compose.tplRemoveKeep', values: { count: 2 } }]);
    expect(removalLines(tpl({ accountId: 3, accountEmail: 'a@x', overrides: 1 }))[0].key).toBe('compose.tplRemoveOverride');
    expect(removalLines(tpl({ accountId: 3, accountEmail: 'a@x' }))[0]).toEqual({ key: 'compose.tplRemoveFrom', values: { email: 'a@x' } });
  });
});

describe('an account’s Templates tab', () => {
  const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  const names = (host: HTMLElement) => [...host.querySelectorAll<HTMLElement>('[data-template]')].map((r) => r.dataset.name);
  const press = async (host: HTMLElement, id: number, action: string) => {
    act(() => host.querySelector<HTMLButtonElement>(`[data-template="${id}"] [data-action="${action}"]`)!.click());
    await flush();
    await flush();
  };

  it('moves its own templates beside an override, and a refusal reads as one sentence', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(createElement(AccountTemplates, { accountId: 3, email: 'a@x' })));
    await flush();
    await press(host, 11, 'tpl-down');
    expect(reorders).toEqual([[3, [10, 12, 11]]]);
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(names(host)).toEqual(['received', 'Closed', 'Own B', 'Own A']);

    stored.push({ id: 13, accountId: 3, name: 'From elsewhere', position: 3 });
    await press(host, 12, 'tpl-down');
    const alert = host.querySelector('[role="alert"]')!.textContent!;
    expect(alert).toContain('changed in the meantime');
    expect(alert).not.toContain('..');
    act(() => root.unmount());
  });
});

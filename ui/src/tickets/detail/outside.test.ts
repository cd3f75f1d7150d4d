import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

const unbuilt = (cmd: string) => () => Promise.reject(`${cmd} is not available in this build`);
vi.mock('../../api', () => ({
  connectors: { zeltraTaskGet: unbuilt('zeltra_task_get'), zeltraPrepare: unbuilt('zeltra_prepare'), zeltraFiles: () => Promise.resolve({ number: 'Z-1', files: [] }) },
  shellOps: {},
  onEvent: {},
}));
const { withLanguage } = await import('../../i18n');
const { loadZeltraDialog, OfferedRow, offeredConnectors, TaskLinkRow, webUrl } = await import('./Outside');

const link = (connectorId: number) => ({ connectorId, connectorName: '', connectorKind: 'rest', externalId: '', status: null, done: false, url: null, lastChecked: null, lastError: null });

describe('outside systems', () => {
  it('offer enabled connectors of no account or the ticket’s account that hold no task yet', () => {
    const list = [
      { id: 1, name: 'A', kind: 'rest', enabled: true, accountId: null },
      { id: 2, name: 'B', kind: 'rest', enabled: false, accountId: null },
      { id: 3, name: 'C', kind: 'jira', enabled: true, accountId: 7 },
      { id: 4, name: 'D', kind: 'jira', enabled: true, accountId: 8 },
      { id: 5, name: 'E', kind: 'rest', enabled: true, accountId: 7 },
    ];
    expect(offeredConnectors(list, [link(5)], 7).map((c) => c.id)).toEqual([1, 3]);
    expect(offeredConnectors(null, [], 7)).toEqual([]);
  });

  it.each([
    ['https://jira.example.com/browse/T-1', 'https://jira.example.com/browse/T-1'],
    [' http://x.example/a ', 'http://x.example/a'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['not a url', null],
    [null, null],
  ])('opens %s as %s', (url, opened) => {
    expect(webUrl(url)).toBe(opened);
  });
});

describe('tasks of the Zeltra kind', () => {
  const a = { busy: false, act: () => undefined, open: () => undefined, openUrl: () => undefined };
  const buttons = (html: string) => [...html.matchAll(/<button[^>]*>([^<]*)<\/button>/g)].map((m) => m[1]);
  const row = (over: Record<string, unknown>) =>
    withLanguage('en', () => buttons(renderToStaticMarkup(createElement(TaskLinkRow, { ticketId: 1, a, l: { ...link(4), url: 'https://z.example/t/1', ...over } }))));

  it.each([
    ['an entered Zeltra task can be started and worked through its dialogs', { connectorKind: 'zeltra', status: 'Wprowadzone' }, ['Refresh', 'Start', 'Add Comment', 'Files', 'Change Task', 'Finish Task']],
    ['a Zeltra task in progress is not started again', { connectorKind: 'zeltra', status: 'W realizacji' }, ['Refresh', 'Add Comment', 'Files', 'Change Task', 'Finish Task']],
    ['a finished Zeltra task only refreshes', { connectorKind: 'zeltra', status: 'Wprowadzone', done: true }, ['Refresh']],
    ['another kind opens its address and is marked done', { connectorKind: 'rest' }, ['Open', 'Refresh', 'Mark as Done']],
  ])('%s', (_, over, want) => expect(row(over)).toEqual(want));

  it('offers creating or linking a Zeltra task, and only creating elsewhere', () => {
    const offered = (kind: string) => withLanguage('en', () => buttons(renderToStaticMarkup(createElement(OfferedRow, { ticketId: 1, a, c: { id: 2, name: 'Z', kind, enabled: true, accountId: null } }))));
    expect(offered('zeltra')).toEqual(['Create Task', 'Link Existing Task']);
    expect(offered('jira')).toEqual(['Create Task']);
  });

  it('shows a dialog’s load failure with its own text', async () => {
    const got = await withLanguage('en', () => loadZeltraDialog('edit', 1, 2));
    expect(got).toEqual({ phase: 'failed', text: 'Couldn’t get the task from Zeltra: zeltra_task_get is not available in this build' });
    expect((await withLanguage('en', () => loadZeltraDialog('create', 1, 2))).phase).toBe('failed');
    expect(await loadZeltraDialog('files', 1, 2)).toEqual({ phase: 'loaded', data: { number: 'Z-1', files: [] } });
  });
});

// @vitest-environment jsdom
// The panel over a fake core: what a request carries as its context (the ticket the tickets view
// shows, and none elsewhere) and what the model select hands the core.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

const calls: [string, unknown[]][] = [];
const kSetup = { ready: true, noKey: false, problem: '', models: [{ id: 'm1', name: 'Claude' }, { id: 'm2', name: 'Local' }], active: 'm1', model: 'claude-x' };
const kView = { entries: [], pending: [], busy: false, steps: 0, maxSteps: 12 };
vi.mock('../api', () => {
  const rec = (name: string, answer: () => unknown = () => null) => (...a: unknown[]) => {
    calls.push([name, a]);
    return Promise.resolve().then(answer);
  };
  const quiet = () => Promise.resolve(() => undefined);
  return {
    assistant: {
      status: rec('chat_status', () => ({ setup: kSetup, view: kView })),
      send: rec('chat_send', () => kView),
      decide: rec('chat_decide', () => kView),
      stop: rec('chat_stop'),
      reset: rec('chat_reset', () => kView),
    },
    ai: { modelActivate: rec('ai_model_activate') },
    core: { messageGet: rec('message_get') },
    speech: new Proxy({}, { get: (_t, name) => rec(`speech_${String(name)}`, () => ({ ready: false, models: [] })) }),
    diag: { note: () => undefined },
    onEvent: new Proxy({}, { get: () => quiet }),
  };
});
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
localStorage.setItem('quillmar.lang', 'en');
const { applyLanguage } = await import('../i18n');
applyLanguage('en');
const { AssistantPanel } = await import('./AssistantPanel');
const { publishContext } = await import('../settings/currentContext');

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
let root: ReturnType<typeof createRoot> | null = null;
const host = () => document.body.querySelector('div')!;
async function show(viewName: string) {
  if (!root) {
    const el = document.createElement('div');
    document.body.append(el);
    root = createRoot(el);
  }
  const props = { open: true, onClose: () => undefined, onOpenTicket: () => undefined, onOpenAiSettings: () => undefined, viewName, viewAccountId: null, accounts: [] };
  await act(async () => root!.render(createElement(AssistantPanel, props as never)));
  await flush();
}
async function ask(text: string) {
  const area = host().querySelector('textarea')!;
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  await act(async () => {
    set.call(area, text);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => void area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })));
  await flush();
}
const named = (n: string) => calls.filter(([c]) => c === n).map(([, a]) => a);

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  calls.length = 0;
  act(() => publishContext({}));
});

describe('the request context', () => {
  it('names the ticket the tickets view shows, and no ticket from another view', async () => {
    publishContext({ ticketIds: [4, 5], openTicketId: 7 });
    await show('zgloszenia');
    expect(host().textContent).toContain('Context: ticket #7');
    await ask('Summarize it');
    await act(async () => publishContext({ messageIds: [30, 31], openMessageId: 30, accountId: 2, folderId: 9 }));
    await show('poczta');
    await ask('And these?');
    const [first, second] = named('chat_send');
    expect(first).toEqual(['Summarize it', expect.objectContaining({ openTicketId: 7, selectedTicketIds: [4, 5], view: 'zgloszenia' })]);
    expect(second).toEqual(['And these?', expect.objectContaining({ openTicketId: null, selectedMessageIds: [30, 31], openMessageId: 30, accountId: 2, folderId: 9, view: 'poczta' })]);
  });
});

describe('the model select', () => {
  it('activates the chosen entry by its id and reads the setup again', async () => {
    await show('pulpit');
    const select = host().querySelector<HTMLSelectElement>('.asst-model')!;
    expect(select.value).toBe('m1');
    const before = named('chat_status').length;
    await act(async () => {
      select.value = 'm2';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    expect(named('ai_model_activate')).toEqual([['m2']]);
    expect(named('chat_status').length).toBe(before + 1);
  });
});

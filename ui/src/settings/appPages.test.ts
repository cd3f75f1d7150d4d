// @vitest-environment jsdom
// The Profiles, Updates, MCP Server and Diagnostics pages: the port rule, the server's pill and
// the profile rules as tables, then the pages over a fake core (what a port change sends, a
// check's answer, the report on the clipboard, a protected profile's confirmation).
import { act, createElement, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

const calls: [string, unknown[]][] = [];
let checkFails = false;
let tokenGate: Promise<void> | null = null;
vi.mock('../api', () => {
  const rec = (name: string, answer: (...a: unknown[]) => unknown) => (...a: unknown[]) => {
    calls.push([name, a]);
    return Promise.resolve().then(() => answer(...a));
  };
  return {
    mcp: {
      settingsGet: rec('mcp_settings_get', () => ({ enabled: true, port: 8123, level: 'read' })),
      settingsSet: rec('mcp_settings_set', (s) => s),
      status: rec('mcp_status', () => ({ running: false, address: null, lastError: 'address in use' })),
      pendingList: rec('mcp_pending_list', () => []),
      log: rec('mcp_log_list', () => [{ id: 1, at: 1_700_000_000, tool: 'list_tickets', args: 'limit=5', ok: true, error: null }]),
      clientConfig: rec('mcp_client_config', () => ({ url: 'u', claudeCommand: 'cmd', mcpJson: '{}' })),
      tokenRegenerate: rec('mcp_token_regenerate', () => (tokenGate ?? Promise.resolve()).then(() => null)),
    },
    updates: {
      status: rec('update_status', () => ({ phase: 'idle', currentVersion: '1.2.3', version: null, lastChecked: null })),
      autoGet: rec('update_auto_get', () => false),
      autoSet: rec('update_auto_set', (v) => v),
      check: rec('update_check', () => {
        if (checkFails) throw 'update checks are off with test data';
        return { phase: 'idle', currentVersion: '1.2.3', version: null, lastChecked: 1_700_000_000 };
      }),
    },
    diag: {
      report: rec('diag_report', () => ({ sessionsOpened: 3, sessionsNow: 1, sessionsPeak: 2, sessions: [{ account: 0, current: 1, peak: 2 }], tasks: [{ name: 'synchronizacja stanu', current: 1, peak: 2, started: 9 }, { name: 'wtyczki', current: 0, peak: 1, started: 3 }, { name: 'indeks', current: 0, peak: 0, started: 0 }], lockWaiting: 0, lockWaitingPeak: 1, lockWaits: 4, lockLongestMs: 12, bodiesTotal: 5, bodiesRemote: 2, bodiesFailed: 0, bodiesLastMs: [10, 30], bodiesMedianMs: 20, bodiesMaxMs: 30, bodiesSlow: 0, mailChangedPerMin: 1, reloadsPerMin: 0, errors: [] })),
      text: rec('diag_text', () => 'REPORT TEXT'),
      logPath: rec('diag_log_path', () => '/data/diagnostyka.log'),
      note: () => undefined,
    },
    onEvent: { mcpChanged: () => Promise.resolve(() => undefined), mailChanged: () => Promise.resolve(() => undefined), updateChanged: () => Promise.resolve(() => undefined) },
    shellOps: {},
    profiles: { update: rec('profile_update', () => null), setProtection: rec('profile_set_protection', () => null), remove: rec('profile_delete', () => null) },
  };
});
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
localStorage.setItem('quillmar.lang', 'en');
const { applyLanguage } = await import('../i18n');
applyLanguage('en');
const { mcpPill, portState, portTyped } = await import('./app/appModel');
const { McpPage, composeOf } = await import('./app/McpPage');
const { UpdatesPage } = await import('./app/UpdatesPage');
const { DiagnosticsPage } = await import('./app/DiagnosticsPage');
const { AppContext } = await import('../frame/AppContext');
const { authOf, autoLockOptions, canDelete, canSetPassword, deletionOf } = await import('./app/profileModel');
const { ProfileCard } = await import('./app/ProfilesPage');

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
let root: ReturnType<typeof createRoot> | null = null;
async function mount(el: ReactElement) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  const app = { accounts: [] } as unknown as import('../frame/AppContext').AppContextValue;
  await act(async () => root!.render(createElement(AppContext.Provider, { value: app }, el)));
  await flush();
  return host;
}
afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = '';
  calls.length = 0;
  checkFails = false;
});
const type = async (input: HTMLInputElement, value: string) => {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
};

describe('the MCP port and pill', () => {
  it('allows Change Port only for another port from 1024 to 65535', () => {
    const cases: [string, boolean, boolean][] = [
      ['80', false, true],
      ['8123', false, false], // the stored port
      ['8124', true, false],
      ['1024', true, false],
      ['65535', true, false],
      ['65536', false, true],
      ['1023', false, true],
      ['81.5', false, true],
      ['-9000', false, true],
      ['', false, false],
    ];
    for (const [text, canChange, invalid] of cases) expect(portState(text, 8123), text).toEqual({ canChange, invalid });
    expect(portTyped(' 81 23 ')).toBe('8123');
  });

  it('shows a failure only while the server is meant to run', () => {
    const on = { enabled: true, port: 1, level: 'read' as const };
    expect(mcpPill(on, { running: true, address: 'a', lastError: 'old' }).key).toBe('settings.mcpRunning');
    expect(mcpPill(on, { running: false, address: null, lastError: 'in use' }).key).toBe('settings.mcpNotRunning');
    expect(mcpPill({ ...on, enabled: false }, { running: false, address: null, lastError: 'in use' }).key).toBe('settings.mcpOff');
    expect(mcpPill(on, null).key).toBe('settings.mcpOff');
  });
});

describe('the pages over the core', () => {
  it('MCP: a port change sends the whole record; the error and the log show', async () => {
    const host = await mount(createElement(McpPage));
    expect(host.querySelector('[data-field="mcp-pill"]')?.textContent).toBe('Not running');
    expect(host.textContent).toContain('address in use');
    expect(host.querySelector('[data-log="list_tickets"]')?.textContent).toContain('limit=5');
    // Times from the core are Unix seconds.
    expect(host.querySelector('[data-log="list_tickets"]')?.textContent).toContain('Nov 14, 2023');
    const input = host.querySelector<HTMLInputElement>('#set-mcp-port')!;
    const button = host.querySelector<HTMLButtonElement>('[data-action="mcp-port"]')!;
    expect(button.disabled).toBe(true);
    await type(input, '80');
    expect(button.disabled).toBe(true);
    expect(host.textContent).toContain('The port must be a number from 1024 to 65535.');
    await type(input, '9 001');
    expect(input.value).toBe('9001');
    await act(async () => button.click());
    await flush();
    expect(calls.find(([n]) => n === 'mcp_settings_set')?.[1]).toEqual([{ enabled: true, port: 9001, level: 'read' }]);
  });

  it('MCP: a new token only after confirming, the button saying what runs meanwhile', async () => {
    const host = await mount(createElement(McpPage));
    const newToken = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Generate New Token')!;
    await act(async () => newToken.click());
    let open!: () => void;
    tokenGate = new Promise((r) => (open = r));
    const confirm = host.querySelector<HTMLButtonElement>('[role="dialog"] button.danger')!;
    await act(async () => confirm.click());
    expect(confirm.textContent).toBe('Generating…');
    open();
    tokenGate = null;
    await flush();
    expect(calls.filter(([n]) => n === 'mcp_token_regenerate')).toHaveLength(1);
    expect(host.textContent).toContain('The new token is active');
  });

  it('Updates: a check answering idle says up to date; a refusal shows its text', async () => {
    const host = await mount(createElement(UpdatesPage));
    expect(host.querySelector('[data-field="current-version"]')?.textContent).toBe('1.2.3');
    expect(host.querySelector<HTMLInputElement>('input[role="switch"]')!.checked).toBe(false);
    const button = host.querySelector<HTMLButtonElement>('[data-action="update-check"]')!;
    await act(async () => button.click());
    await flush();
    expect(host.textContent).toContain('You’re up to date.');
    expect(host.textContent).toContain('Last checked:');
    checkFails = true;
    await act(async () => button.click());
    await flush();
    expect(host.querySelector('[role="alert"]')?.textContent).toBe('update checks are off with test data');
    expect(host.textContent).not.toContain('You’re up to date.');
  });

  it('Diagnostics: the counters, and Copy Report puts diag_text on the clipboard', async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t: string) => (written.push(t), Promise.resolve()) }, configurable: true });
    const host = await mount(createElement(DiagnosticsPage));
    expect(host.querySelector('[data-table="sessions"]')?.textContent).toContain('unknown account');
    // The core's task names are Polish; the table speaks the page's language.
    expect([...host.querySelectorAll('[data-table="tasks"] tbody td:first-child')].map((c) => c.textContent)).toEqual(['state sync', 'connectors', 'indeks']);
    expect(host.querySelector('[data-row="diagBodyTime"]')?.textContent).toBe('Message load time: median / max (last 2)20 ms / 30 ms');
    expect(host.querySelector('code')?.textContent).toBe('/data/diagnostyka.log');
    await act(async () => host.querySelector<HTMLButtonElement>('[data-action="diag-copy"]')!.click());
    await flush();
    expect(written).toEqual(['REPORT TEXT']);
    expect(host.textContent).toContain('Copied');
  });
});

describe('the profile rules', () => {
  it('keeps a stored auto-lock outside the choices as an extra option', () => {
    expect(autoLockOptions(90).map((o) => o.label)).toEqual(['Never', '5 minutes', '15 minutes', '30 minutes', '1 hour', '4 hours', '90 min']);
    expect(autoLockOptions(15)).toHaveLength(6);
  });

  it('sets a password from 4 characters and deletes only on the exact name', () => {
    expect([canSetPassword('abc'), canSetPassword('abcd')]).toEqual([false, true]);
    const cases: [string, string, boolean][] = [
      ['Work', 'Work', true],
      ['work', 'Work', false],
      ['Work ', 'Work', false],
      ['', '', false],
    ];
    for (const [typed, name, want] of cases) expect(canDelete(typed, name), `${typed}/${name}`).toBe(want);
    expect([deletionOf(false, 1), deletionOf(true, 2), deletionOf(false, 2)]).toEqual(['only', 'active', 'allowed']);
  });

  it('confirms with the typed password only when there is one to type', () => {
    expect(authOf(true, '')).toBeNull();
    expect(authOf(true, 'pw')).toEqual({ password: 'pw' });
    expect(authOf(false, 'pw')).toBeNull();
  });

  it('the card sends auth none with an empty confirmation, and the typed one after', async () => {
    const profile = { id: 'p1', name: 'Work', emoji: '', color: '#2563eb', protected: true, hasPassword: true, askAtStart: false, autoLockMinutes: 90 };
    const host = await mount(createElement(ProfileCard, { profile, active: false, count: 2, systemAuth: null, onDeleted: () => undefined }));
    expect(host.querySelector<HTMLSelectElement>('[data-field="auto-lock"]')!.selectedOptions[0].textContent).toBe('90 min');
    await type(host.querySelector<HTMLInputElement>('[data-field="new-password"]')!, 'abc');
    expect(host.querySelector<HTMLButtonElement>('[data-action="set-password"]')!.disabled).toBe(true);
    await act(async () => host.querySelector<HTMLInputElement>('.setswitch input')!.click());
    await flush();
    expect(calls.find(([n]) => n === 'profile_set_protection')?.[1]).toEqual(['p1', { protected: false }, null]);
    await type(host.querySelector<HTMLInputElement>('[data-field="confirm-password"]')!, 'secret');
    await type(host.querySelector<HTMLInputElement>('[data-field="delete-name"]')!, 'Work');
    await act(async () => host.querySelector<HTMLButtonElement>('[data-action="delete-profile"]')!.click());
    await flush();
    expect(calls.find(([n]) => n === 'profile_delete')?.[1]).toEqual(['p1', 'Work', { password: 'secret' }]);
  });
});

describe('an approved MCP draft in the composer', () => {
  it('opens a reply to its message, else a new message from its account', () => {
    const draft = { accountId: 2, to: ['a@x', 'b@x'], cc: ['c@x'], subject: 'Hi', bodyMarkdown: '**Yes**' };
    expect(composeOf(draft)).toEqual({ accountId: 2, to: 'a@x, b@x', cc: 'c@x', subject: 'Hi', body: '<p><strong>Yes</strong></p>' });
    expect(composeOf({ ...draft, inReplyToMessageId: 41 })).toEqual({ source: { messageId: 41, mode: 'reply' }, cc: 'c@x', body: '<p><strong>Yes</strong></p>' });
  });
});

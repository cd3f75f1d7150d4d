// @vitest-environment jsdom
// The account screen's Sync tab: size labels and the waiting/problem lines as tables, then the
// card over a fake core (a switch sends only its own key, VIP needs tickets, a failure keeps its
// prefix, removal reports the core's count, found data offers the switch-on).
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

const calls: [string, unknown[]][] = [];
let status: Record<string, unknown> = {};
let configureFails: string | null = null;
let removeGate: Promise<void> | null = null;
vi.mock('../api', () => {
  const rec = (name: string, answer: (...a: unknown[]) => unknown) => (...a: unknown[]) => {
    calls.push([name, a]);
    return Promise.resolve().then(() => answer(...a));
  };
  return {
    stateSync: {
      status: rec('statesync_status', () => status),
      configure: rec('statesync_configure', (_id, patch) => {
        if (configureFails) throw configureFails;
        status = { ...status, ...(patch as object) };
        return null;
      }),
      enableFound: rec('statesync_enable_found', () => {
        status = { ...status, found: null, enabled: true };
        return null;
      }),
      remove: rec('statesync_remove', () => (removeGate ?? Promise.resolve()).then(() => 7)),
    },
    core: { syncNow: rec('sync_now', () => null) },
    diag: { note: () => undefined },
    onEvent: { mailChanged: () => Promise.resolve(() => undefined) },
    shellOps: {},
  };
});
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const { applyLanguage, withLanguage } = await import('../i18n');
applyLanguage('en');
const { ruleProblemLines, sizeLabel, ticketWaitLines } = await import('./account/stateSync');
const { StateSyncCard } = await import('./account/SyncTab');

const base = {
  found: null,
  syncTickets: false,
  syncVip: true,
  syncRules: false,
  syncKnowledge: false,
  limits: [512 * 1024, 2 * 1024 * 1024, 10 * 1024 * 1024],
  limitBytes: 2 * 1024 * 1024,
  folder: null,
  entries: 0,
  sizeBytes: 0,
  lastSync: null,
  pendingChanges: 0,
  enabled: false,
  lastError: null,
  warning: null,
  diagnostics: null,
};
const account = { id: 4, email: 'desk@example.com', name: 'Desk' } as unknown as import('./account/types').AccountRecord;

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
let root: ReturnType<typeof createRoot> | null = null;
async function mount(onFound?: (f: boolean) => void) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(createElement(StateSyncCard, { account, onFound })));
  await flush();
  return host;
}
const switchNamed = (host: HTMLElement, text: string) => [...host.querySelectorAll('label.setswitch')].find((l) => l.textContent === text)!.querySelector('input')!;
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await flush();
};
afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = '';
  calls.length = 0;
  configureFails = null;
});

describe('the sync texts', () => {
  it('labels folder limits by size', () => {
    const cases: [number, string][] = [
      [0, '0 B'],
      [1023, '1023 B'],
      [1024, '1 KB'],
      [512 * 1024, '512 KB'],
      [1024 * 1024 - 1, '1024 KB'],
      [1024 * 1024, '1.0 MB'],
      [5.25 * 1024 * 1024, '5.3 MB'],
    ];
    for (const [bytes, want] of cases) expect(sizeLabel(bytes), String(bytes)).toBe(want);
  });

  it('explains waiting tickets by the state of their folders', () => {
    withLanguage('en', () => {
      expect(ticketWaitLines({ waiting: 0, waitingFolders: [] })).toEqual([]);
      const lines = ticketWaitLines({
        waiting: 6,
        waitingFolders: [
          { path: 'Archive', state: 'off', count: 2 },
          { path: 'Old/2019', state: 'missing', count: 1 },
          { path: 'INBOX', state: 'watched', count: 2 },
          { path: null, state: '', count: 1 },
        ],
        dismissed: 1,
        failures: [{ key: 'k1', subject: '', reason: 'no thread' }],
      });
      expect(lines).toEqual([
        '6 tickets from other computers are waiting for their mail on this computer.',
        '3 tickets are waiting for mail from folders this computer doesn’t watch: Archive (2), Old/2019 (not in the folder list) (1)',
        'Turn on downloading for these folders in the folder settings if they should be here.',
        '2: mail from the folders „INBOX” hasn’t arrived yet (e.g. older than the download window; “Load All” on the folder will fetch it).',
        '1: the other computer didn’t specify a folder (older app version).',
        '1 ticket from other computers was skipped because the thread was marked here as “not a ticket”.',
        'Couldn’t create: „k1”: no thread',
      ]);
    });
  });

  it('names incomplete and rejected rules with their folders and reasons', () => {
    withLanguage('en', () => {
      expect(ruleProblemLines({})).toEqual([]);
      expect(
        ruleProblemLines({
          rulesIncomplete: [{ key: 'r1', rule: 'Invoices', missing: ['Bills', 'Bills/2026'] }],
          rulesRejected: [{ key: 'r2', rule: 'Loop', reason: 'unknown action' }],
        }),
      ).toEqual(['Incomplete (inactive until the folder appears on this computer): Invoices: missing folder „Bills”, „Bills/2026”', 'Rejected here: Loop: unknown action']);
    });
  });
});

describe('the Sync card over the core', () => {
  it('sends only the changed key and shows VIP off and locked while tickets are off', async () => {
    status = { ...base };
    const host = await mount();
    expect(host.textContent).toContain('The folder hasn’t been created yet. Not synced yet.');
    const vip = switchNamed(host, 'VIP markers');
    expect(vip.checked).toBe(false); // stored on, but meaningless without the clients directory
    expect(vip.disabled).toBe(true);
    expect(host.textContent).toContain('they work together with “Tickets and clients”');
    await click(switchNamed(host, 'Tickets and clients'));
    expect(calls.find(([n]) => n === 'statesync_configure')?.[1]).toEqual([4, { syncTickets: true }]);
    expect(switchNamed(host, 'VIP markers').checked).toBe(true);
    expect(switchNamed(host, 'VIP markers').disabled).toBe(false);
    expect(host.querySelector('[data-sync-detail="tickets"]')?.textContent).toContain('All tickets known from other computers are here.');
    await click(host.querySelector<HTMLButtonElement>('.setseg button:first-child')!);
    expect(calls.filter(([n]) => n === 'statesync_configure').at(-1)?.[1]).toEqual([4, { limitBytes: 512 * 1024 }]);
  });

  it('says under every switch what it sends, in each language', async () => {
    status = { ...base };
    for (const lang of ['en', 'pl', 'de'] as const) {
      applyLanguage(lang);
      const host = await mount();
      const rows = [...host.querySelectorAll('.setrow')].filter((r) => r.querySelector('label.setswitch'));
      expect(rows.length).toBe(4);
      for (const r of rows) expect(r.querySelector('.hint')?.textContent, r.textContent!).not.toMatch(/^$|settings\./);
      act(() => root?.unmount());
    }
    applyLanguage('en');
  });

  it('keeps a failed switch off, shows the prefixed error and stays usable', async () => {
    status = { ...base };
    configureFails = 'database is locked';
    const host = await mount();
    await click(switchNamed(host, 'Rules'));
    expect(host.querySelector('.err')?.textContent).toBe('Couldn’t save: database is locked');
    expect(switchNamed(host, 'Rules').checked).toBe(false);
    expect(switchNamed(host, 'Rules').disabled).toBe(false);
  });

  it('reports found data to the tab strip and turns it on from the card', async () => {
    status = { ...base, found: { tickets: true, vip: false, rules: true, knowledge: false, host: 'laptop', devices: 1, at: null } };
    const found: boolean[] = [];
    const host = await mount((f) => found.push(f));
    expect(found.at(-1)).toBe(true);
    const button = host.querySelector<HTMLButtonElement>('[data-sync="enable-found"]')!;
    expect(button.textContent).toBe('Turn On Sync: tickets, ticket rules');
    await click(button);
    expect(calls.some(([n, a]) => n === 'statesync_enable_found' && a[0] === 4)).toBe(true);
    expect(host.querySelector('[data-sync-found]')).toBeNull();
    expect(found.at(-1)).toBe(false);
    expect(host.querySelector('[data-sync="now"]')).not.toBeNull(); // enabled now
  });

  it('deletes the sync data only after confirming and shows the deleted count', async () => {
    status = { ...base, enabled: true, folder: 'Torvelle', entries: 1, sizeBytes: 2048, lastError: 'folder is read-only' };
    const host = await mount();
    expect(host.querySelector('[data-sync="status"]')?.textContent).toContain('Folder “Torvelle”: 1 entry, 2 KB.');
    expect(host.textContent).toContain('folder is read-only');
    await click(host.querySelector<HTMLButtonElement>('[data-sync="remove"]')!);
    expect(calls.some(([n]) => n === 'statesync_remove')).toBe(false);
    const dialog = host.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain('Delete Torvelle entries from the “Torvelle” folder on the server?');
    let open!: () => void;
    removeGate = new Promise((r) => (open = r));
    await click(dialog.querySelector<HTMLButtonElement>('button.danger')!);
    expect(dialog.querySelector('button.danger')?.textContent).toBe('Deleting…');
    open();
    removeGate = null;
    await flush();
    expect(calls.filter(([n]) => n === 'statesync_remove')).toEqual([['statesync_remove', [4]]]);
    expect(host.querySelector('[role="dialog"]')).toBeNull();
    expect(host.textContent).toContain('Entries deleted: 7');
  });
});

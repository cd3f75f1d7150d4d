import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { listColumnWidth, type Account } from './AppContext';
import { hintTexts, vacationSummary } from './Banners';
import { syncLine } from './MainFrame';

const now = Date.UTC(2026, 5, 10, 10, 0, 0);
const account = (id: number, lastSync: number | null, lastError: string | null = null): Account => ({
  id,
  name: '',
  email: `a${id}@example.com`,
  lastSync,
  lastError,
  folders: [],
});

describe('frame texts', () => {
  it('write the sync line: syncing, the number of failing accounts, the newest sync, or never', () => {
    const en = (f: () => string) => withLanguage('en', f);
    const t = now / 1000;
    expect(en(() => syncLine({ accounts: 1, syncing: true, open: [], overdue: 0 }, [account(1, null, 'x')], now))).toBe('Syncing…');
    expect(en(() => syncLine(undefined, [account(1, t - 60, 'refused'), account(2, null, 'timeout'), account(3, t - 10)], now))).toBe('Sync error (2)');
    expect(en(() => syncLine(undefined, [account(1, t - 7200), account(2, t - 300)], now))).toBe('Synced 5 minutes ago');
    expect(en(() => syncLine(undefined, [account(1, null)], now))).toBe('Not synced yet');
  });

  it('sum up vacation replies: active, planned from the earliest start, one shared end only', () => {
    const two = withLanguage('en', () =>
      vacationSummary([
        { email: 'a@x.pl', activeNow: true, start: '2026-06-01', end: '2026-06-20' },
        { email: 'b@x.pl', activeNow: true, start: '2026-06-01', end: '2026-06-25' },
      ]),
    );
    expect(two).toEqual({ label: 'Automatic reply on', line: 'Accounts: 2' });
    const one = withLanguage('en', () => vacationSummary([{ email: 'a@x.pl', activeNow: true, start: '2026-06-01', end: '2026-06-20' }]));
    expect(one).toEqual({ label: 'Automatic reply on', line: 'a@x.pl · until Jun 20' });
    const planned = withLanguage('en', () =>
      vacationSummary([
        { email: 'a@x.pl', activeNow: false, start: '2026-07-03', end: null },
        { email: 'b@x.pl', activeNow: false, start: '2026-07-01', end: null },
      ]),
    );
    expect(planned?.label).toBe('Automatic reply from Jul 1');
    expect(vacationSummary([])).toBeNull();
  });

  it('name where the found data comes from and what it holds', () => {
    const a = { ...account(1, null), name: 'Biuro' };
    const en = (h: Parameters<typeof hintTexts>[0]) => withLanguage('en', () => hintTexts(h, a));
    expect(en({ accountId: 1, host: 'laptop', tickets: true, vip: true, rules: true })).toEqual({
      head: 'Account Biuro: the mailbox has data from the computer “laptop”',
      what: 'tickets and VIP markers, ticket rules',
    });
    expect(en({ accountId: 1, devices: 3, vip: true }).head).toBe('Account Biuro: the mailbox has data from 3 other computers');
    expect(en({ accountId: 1, knowledge: true }).what).toBe('knowledge base, reply templates and folder AI instructions');
    expect(withLanguage('en', () => hintTexts({ accountId: 1 }, { ...a, name: '' })).head).toBe('Account a1@example.com: the mailbox has data from another computer');
  });
});

describe('column grid', () => {
  it('keeps the list between 320 px and what leaves the detail 420 px', () => {
    expect(listColumnWidth(1280, 220)).toBe(400);
    expect(listColumnWidth(1280, 220, 900)).toBe(640);
    expect(listColumnWidth(1280, 220, 100)).toBe(320);
    expect(listColumnWidth(900, 220, 400)).toBe(320);
  });
});

// @vitest-environment jsdom
// The frame's context value is what every view reads: a frame render that changes nothing of it
// must hand the views the same value, or effects keyed on it (the palette's search wait) start
// again on every render.
import { act, createElement, useContext } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

const answers: Record<string, unknown> = {
  accounts_list: [{ id: 1, name: 'Biuro', email: 'biuro@example.com', folders: [] }],
  stats: { open: [0, 1, 0, 0, 0, 0], accounts: 1, overdue: 0 },
  ai_proposals_summary: { total: 0, createTotal: 0 },
  'plugin:app|version': '0.1.0',
};
const calls: string[] = [];
vi.mock('../api/transport', () => ({
  createTransport: () => ({
    // A new object for every answer, as the wire gives.
    invoke: (cmd: string) => {
      calls.push(cmd);
      return cmd in answers ? Promise.resolve(structuredClone(answers[cmd])) : new Promise(() => undefined);
    },
    listen: () => Promise.resolve(() => undefined),
  }),
  windowLabelOf: () => 'main',
}));

const seen: unknown[] = [];
vi.mock('../tickets', async () => {
  const { AppContext } = await import('./AppContext');
  return {
    TicketsView: () => {
      seen.push(useContext(AppContext));
      return null;
    },
  };
});
const none = () => null;
const through = ({ children }: { children: unknown }) => children;
vi.mock('../mail', () => ({ MailView: none }));
vi.mock('../compose', () => ({ ComposeHost: through, openCompose: () => undefined }));
vi.mock('../clients', () => ({ ClientsView: none, ContactCard: none }));
vi.mock('../dashboard', () => ({ DashboardView: none, DigestBar: none }));
vi.mock('../attachments', () => ({ Gallery: none }));
vi.mock('../payments', () => ({ PaymentsView: none }));
vi.mock('../scheduled', () => ({ ScheduledView: none }));
vi.mock('../categories', () => ({ CategoriesManagerHost: none }));
vi.mock('../proposals', () => ({ ProposalsView: none }));
vi.mock('../saved', () => ({ FavoritesProvider: through }));
const sidePrefs = {
  width: 220,
  prefs: { listWidth: 360 },
  setListWidth: () => undefined,
  setWidth: () => undefined,
  notify: () => undefined,
  ordered: <T>(_: string, items: readonly T[]) => [...items],
  rowProps: () => ({}),
  dndClass: () => '',
};
vi.mock('../sidebar', () => ({ Sidebar: none, useSidebarPrefs: () => sidePrefs }));
vi.mock('../sidebar/WidthHandle', () => ({ WidthHandle: none }));
vi.mock('./Banners', () => ({ SyncHintBanner: none, UpdateBanner: none, VacationBadge: none }));
vi.mock('./Profiles', () => ({ ProfileSwitcher: none }));
vi.mock('./WhatsNewDialog', () => ({ WhatsNewDialog: none }));
vi.mock('../shell/ToastHost', () => ({ ToastHost: through }));

// Loaded once, outside the test's time: the frame pulls in most of the page's modules.
const { MainFrame } = await import('./MainFrame');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => vi.useRealTimers());

describe('the frame context', () => {
  it('keeps its identity across frame renders that change nothing', async () => {
    vi.useFakeTimers();
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const current = { profile: { id: 'default', name: 'Default' }, locked: false, systemAuth: null };
    await act(async () => {
      root.render(createElement(MainFrame, { current: current as never }));
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    const settled = seen.at(-1);
    expect(settled).toBeTruthy();
    const rendersBefore = seen.length;
    // The proposals' count is drawn by the frame but is no part of its value: each new count
    // draws the frame again, and the views must get the same value each time.
    for (let i = 1; i <= 3; i++) {
      answers.ai_proposals_summary = { total: i, createTotal: 0 };
      await act(async () => {
        await vi.advanceTimersByTimeAsync(20_000);
      });
    }
    expect(calls.filter((c) => c === 'ai_proposals_summary').length).toBeGreaterThanOrEqual(4);
    expect(seen.length).toBeGreaterThanOrEqual(rendersBefore + 3);
    expect(new Set(seen.slice(rendersBefore - 1)).size).toBe(1);
    act(() => root.unmount());
  });
});

// @vitest-environment jsdom
// The outbox bar's sent notices: a plain one leaves 5 seconds after it first shows, also when
// outbox changes reload the bar meanwhile; one with a warning stays. Subjects are quoted in the
// UI language's marks.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OutboxNotice } from './status';

let notices: OutboxNotice[] = [];
const dismissed: number[] = [];
let outboxChanged: (() => void) | null = null;
vi.mock('../api', () => ({
  outbox: {
    status: () => Promise.resolve({ items: [], notices: structuredClone(notices), now: Date.now() }),
    noticeDismiss: (id: number) => {
      dismissed.push(id);
      notices = notices.filter((n) => n.id !== id);
      return Promise.resolve(null);
    },
  },
  onEvent: {
    outboxChanged: (h: () => void) => {
      outboxChanged = h;
      return Promise.resolve(() => undefined);
    },
    profileChanged: () => Promise.resolve(() => undefined),
  },
}));
const { OutboxBar, OutboxStatusProvider, subjectText } = await import('./OutboxBar');
const { withLanguage } = await import('../i18n');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(() => vi.useRealTimers());

const notice = (id: number, over: Partial<OutboxNotice> = {}): OutboxNotice => ({
  id,
  sent: true,
  late: false,
  text: null,
  subject: `Temat ${id}`,
  savedToSent: true,
  sentFolderAccount: null,
  ...over,
});

async function mount() {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => {
    root.render(createElement(OutboxStatusProvider, null, createElement(OutboxBar, { onRestore: () => undefined })));
  });
  return { host, root };
}
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

describe('the outbox bar', () => {
  it('dismisses a plain sent notice 5 s after it shows, across reloads, and keeps a warning', async () => {
    vi.useFakeTimers();
    notices = [notice(1), notice(2, { text: 'Copy not saved in Sent.' })];
    dismissed.length = 0;
    const { host, root } = await mount();
    expect(host.querySelectorAll('.outbox-notice').length).toBe(2);
    // Other outbox changes reload the bar while the notice shows.
    for (const at of [1000, 1000, 1500]) {
      await wait(at);
      await act(async () => outboxChanged?.());
    }
    expect(dismissed).toEqual([]);
    await wait(1600);
    expect(dismissed).toEqual([1]);
    expect(host.querySelectorAll('.outbox-notice').length).toBe(1);
    expect(host.querySelector('.outbox-notice.warn')).not.toBeNull();
    await wait(10_000);
    expect(dismissed).toEqual([1]);
    act(() => root.unmount());
  });

  it('quotes the subject with the marks of the UI language', () => {
    for (const [lang, want] of [
      ['en', '“Faktura”'],
      ['pl', '„Faktura”'],
      ['de', '„Faktura“'],
    ] as const) {
      expect(withLanguage(lang, () => subjectText('Faktura'))).toBe(want);
    }
  });
});

import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { counterParts, sidebarSize } from './counters';
import { applyOrder, isExpanded, moveKey, nodeCollapsed, parseBadges, parsePrefs, shownListWidth, swapKey } from './prefs';
import { FolderProgressStore, progressShare, progressText, type ProgressItem } from './progress';
import { PrefsSaver } from './prefsSaver';

describe('stored sidebar preferences', () => {
  it('clamp the widths of a stored record', () => {
    const p = parsePrefs(JSON.stringify({ width: 900, listWidth: 100 }));
    expect([p.width, p.listWidth]).toEqual([480, 320]);
    expect(parsePrefs({ width: 233.6 }).width).toBe(234);
  });

  it('keep valid fields and drop the rest, one by one', () => {
    const p = parsePrefs({
      order: { nav: ['a', 3, 'b'], boxes: 'inbox' },
      width: '300',
      perItem: { 'fold:1': 'unread', 'fold:2': 'mix', 'acc:1': 'sideways' },
      expanded: { vip: true, saved: 'no', categories: false },
    });
    expect(p.order).toEqual({ nav: ['a', 'b'] });
    expect(p.width).toBe(220);
    expect(p.perItem).toEqual({ 'fold:1': 'unread' });
    expect(p.expanded).toEqual({ vip: true, categories: false });
  });

  it.each([['not json'], ['[1,2]'], [null], [42]])('fall back to the defaults for %j', (stored) => {
    expect(parsePrefs(stored)).toEqual(parsePrefs(undefined));
  });

  it('start VIP collapsed and the other sections open', () => {
    const p = parsePrefs({});
    expect([isExpanded(p, 'vip'), isExpanded(p, 'categories'), isExpanded(p, 'saved')]).toEqual([false, true, true]);
  });

  it('limit the list to what the window leaves beside the sidebar', () => {
    expect(shownListWidth(800, 1000, 300)).toBe(320);
    expect(shownListWidth(500, 1600, 220)).toBe(500);
    expect(shownListWidth(1100, 1600, 220)).toBe(960);
  });
});

describe('row order', () => {
  const items = ['a', 'b', 'c', 'd'];
  it('puts stored keys that still exist first, then the rest in natural order', () => {
    expect(applyOrder(['c', 'gone', 'a'], items, (x) => x)).toEqual(['c', 'a', 'b', 'd']);
    expect(applyOrder(undefined, items, (x) => x)).toEqual(items);
  });

  it('moves a key before or after a target, and swaps with a neighbour', () => {
    expect(moveKey(items, 'a', 'c', true)).toEqual(['b', 'c', 'a', 'd']);
    expect(moveKey(items, 'd', 'a', false)).toEqual(['d', 'a', 'b', 'c']);
    expect(moveKey(items, 'a', 'a', true)).toEqual(items);
    expect(swapKey(items, 'b', -1)).toEqual(['b', 'a', 'c', 'd']);
    expect(swapKey(items, 'd', 1)).toEqual(items);
  });

  it('collapses big levels unless the user chose otherwise', () => {
    expect(nodeCollapsed({}, 'INBOX', 51)).toBe(true);
    expect(nodeCollapsed({}, 'INBOX', 50)).toBe(false);
    expect(nodeCollapsed({ INBOX: false }, 'INBOX', 400)).toBe(false);
  });
});

describe('counters', () => {
  const on = { unread: true, all: true, size: true };
  const n = { unread: 3, total: 40, size: 2048, tickets: 2 };
  it.each([
    ['mix', on, { unread: 3, main: 40, size: 2048 }],
    ['mix', { ...on, unread: false }, { unread: null, main: 40, size: 2048 }],
    // A row set to "unread" keeps its number even with the "New" switch off.
    ['unread', { ...on, unread: false }, { unread: 3, main: null, size: 2048 }],
    ['all', { ...on, all: false, size: false }, { unread: null, main: 40, size: null }],
    ['tickets', on, { unread: null, main: 2, size: 2048 }],
    ['none', on, { unread: null, main: null, size: null }],
  ] as const)('mode %s with switches %j', (mode, badges, want) => {
    expect(counterParts(mode, badges, n)).toEqual(want);
  });

  it('show no unread pill and no size for zero', () => {
    expect(counterParts('mix', on, { unread: 0, total: 0, size: 0, tickets: 0 })).toEqual({ unread: null, main: 0, size: null });
    expect(counterParts('tickets', on, { unread: 0, total: 0, size: 0, tickets: 0 }).main).toBe(0);
  });

  it('read the badge switches leniently', () => {
    expect(parseBadges('{"unread":false,"size":"no"}')).toEqual({ unread: false, all: true, size: true });
    expect(parseBadges('garbage')).toEqual({ unread: true, all: true, size: true });
  });
});

describe('sizes next to folders', () => {
  it.each([
    [0, 'pl', '1 kB'],
    [500, 'en', '1 kB'],
    [10_240, 'en', '10 kB'],
    [1_572_864, 'pl', '1,5 MB'],
    [1_572_864, 'en', '1.5 MB'],
    [1_048_576, 'en', '1 MB'],
    [10_485_760 - 1, 'de', '10 MB'],
    [52_428_800, 'pl', '50 MB'],
    [1_073_741_824 * 2.25, 'de', '2,3 GB'],
    [1_073_741_824 * 12.6, 'en', '13 GB'],
  ])('%i bytes in %s read %s', (bytes, lang, text) => {
    expect(sidebarSize(bytes, lang)).toBe(text);
  });
});

describe('folder progress', () => {
  const item = (o: Partial<ProgressItem>): ProgressItem => ({ folderId: 1, done: 5, total: 20, phase: 'headers', state: 'running', queuePos: 1, queueLen: 1, accountId: 1, auto: false, ...o });

  it.each([
    [{ total: null, phase: 'connect' }, 'Connecting…'],
    [{ total: null, phase: 'headers' }, 'Loading…'],
    [{}, 'Headers 5 of 20'],
    [{ phase: 'body', auto: true }, 'Automatic: Bodies 5 of 20'],
    [{ phase: 'rules', queuePos: 2, queueLen: 3 }, 'Loaded 5 of 20 · folder 2 of 3'],
  ])('reads %j as %s', (o, text) => {
    expect(withLanguage('en', () => progressText(item(o)))).toBe(text);
  });

  it('caps the bar and slides without a total', () => {
    expect(progressShare(item({ done: 30 }))).toBe(100);
    expect(progressShare(item({ total: null }))).toBeNull();
  });

  it('keeps running loads, forgets them on a final state, and lets events win over the list', async () => {
    let push: (p: unknown) => void = () => undefined;
    let answer: (v: unknown) => void = () => undefined;
    const store = new FolderProgressStore({
      subscribe: (h) => ((push = h), () => undefined),
      list: () => new Promise((r) => (answer = r)),
    });
    store.start();
    push(item({ folderId: 7, done: 9 }));
    answer([item({ folderId: 7, done: 1 }), item({ folderId: 8 }), item({ folderId: 9, state: 'done' })]);
    await Promise.resolve();
    await Promise.resolve();
    expect(store.running.get(7)?.done).toBe(9);
    expect([...store.running.keys()].sort()).toEqual([7, 8]);
    push(item({ folderId: 7, state: 'cancelled' }));
    expect(store.running.has(7)).toBe(false);
    expect(store.finals.get(7)).toBe('cancelled');
  });

  it('runs one load-all request per key and keeps its error', async () => {
    const store = new FolderProgressStore({ subscribe: () => () => undefined, list: () => Promise.resolve([]) });
    let calls = 0;
    let fail: (e: unknown) => void = () => undefined;
    const run = () => {
      calls++;
      return new Promise((_, reject) => (fail = reject));
    };
    const first = store.request('f:1', run);
    void store.request('f:1', run);
    expect(calls).toBe(1);
    fail('server gone');
    await first;
    expect(store.results.get('f:1')).toEqual({ error: 'server gone' });
    expect(store.requests.size).toBe(0);
  });
});

describe('saving the preferences', () => {
  const harness = () => {
    const saved: unknown[] = [];
    let pending: (() => void) | null = null;
    const saver = new PrefsSaver<{ width: number }>(
      (r) => {
        saved.push(r);
        return Promise.reject('disk full');
      },
      { set: (fn) => ((pending = fn), 1), clear: () => (pending = null) },
    );
    return { saved, saver, fire: () => pending?.() };
  };

  it('writes nothing before the stored record was read', () => {
    const h = harness();
    h.saver.changed({ width: 300 });
    h.fire();
    expect(h.saved).toEqual([]);
  });

  it('then writes the newest record once after a quiet spell, and shrugs off a failed write', () => {
    const h = harness();
    h.saver.readDone();
    h.saver.changed({ width: 300 });
    h.saver.changed({ width: 310 });
    h.fire();
    expect(h.saved).toEqual([{ width: 310 }]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LoaderCore, type LoaderEnv, type LoaderState } from './dataLoader';
import { HandOver } from './windowEvents';

function setup() {
  const mail = new Set<() => void>();
  const notes: string[] = [];
  const env: LoaderEnv = {
    note: (k) => notes.push(k),
    subscribeMailChanged: (h) => {
      mail.add(h);
      return () => mail.delete(h);
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  };
  const states: LoaderState<string>[] = [];
  // Each fetch returns a promise the test settles by hand.
  const pending: { resolve: (v: string) => void; reject: (e: unknown) => void; deps: string }[] = [];
  let deps = 'a';
  const core = new LoaderCore<string>(
    () => new Promise<string>((resolve, reject) => pending.push({ resolve, reject, deps })),
    (s) => states.push(s),
    env,
  );
  const setDeps = (d: string) => {
    deps = d;
    core.update([d], true);
  };
  const mailChanged = () => mail.forEach((h) => h());
  return { core, states, pending, notes, setDeps, mailChanged, mail };
}

const flush = () => new Promise<void>((r) => queueMicrotask(r)).then(() => undefined);

describe('DataLoader', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps the shown object when a quiet reload answers the same, and shows a changed answer', async () => {
    const mail = new Set<() => void>();
    const env: LoaderEnv = {
      note: () => undefined,
      subscribeMailChanged: (h) => (mail.add(h), () => mail.delete(h)),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    };
    const answers = [{ open: [1, 2] }, { open: [1, 2] }, { open: [1, 2, 3] }];
    const states: LoaderState<{ open: number[] }>[] = [];
    const core = new LoaderCore(() => Promise.resolve(answers.shift()!), (st) => states.push(st), env);
    core.update([], true);
    await flush();
    const first = core.state.data;
    core.reload();
    await flush();
    expect(core.state.data).toBe(first);
    expect(states.filter((st) => !st.loading)).toHaveLength(1);
    core.reload();
    await flush();
    expect(core.state.data).toEqual({ open: [1, 2, 3] });
    expect(states.filter((st) => !st.loading)).toHaveLength(2);
  });

  it('merges ten "mail-changed" within 200 ms into one reload 250 ms after the last', async () => {
    const t = setup();
    t.setDeps('a');
    t.pending[0].resolve('first');
    await flush();
    for (let i = 0; i < 10; i++) {
      t.mailChanged();
      vi.advanceTimersByTime(20);
    }
    expect(t.pending).toHaveLength(1);
    vi.advanceTimersByTime(249 - 20);
    expect(t.pending).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(t.pending).toHaveLength(2);
    vi.advanceTimersByTime(2000);
    expect(t.pending).toHaveLength(2);
    // Every fetch is noted for the diagnostics; the quiet reload keeps the data on screen.
    expect(t.notes).toEqual(['reload', 'reload']);
    expect(t.core.state).toEqual({ data: 'first', error: null, loading: false });
  });

  it('drops the late answer of older dependencies and shows the new loading state at once', async () => {
    const t = setup();
    t.setDeps('a');
    t.pending[0].resolve('A');
    await flush();
    t.mailChanged();
    vi.advanceTimersByTime(250);
    t.setDeps('b');
    expect(t.core.state).toEqual({ data: undefined, error: null, loading: true });
    t.pending[1].resolve('A, late');
    await flush();
    expect(t.core.state.data).toBeUndefined();
    t.pending[2].resolve('B');
    await flush();
    expect(t.core.state).toEqual({ data: 'B', error: null, loading: false });
  });

  it('remembers one reload asked for during a fetch and keeps data on failure', async () => {
    const t = setup();
    t.setDeps('a');
    t.core.reload();
    t.core.reload();
    expect(t.pending).toHaveLength(1);
    t.pending[0].resolve('one');
    await flush();
    expect(t.pending).toHaveLength(2);
    t.pending[1].reject('command stats is not available in this build');
    await flush();
    expect(t.core.state).toEqual({ data: 'one', error: 'command stats is not available in this build', loading: false });
    expect(t.pending).toHaveLength(2);
  });

  it('settles a reload only once an answer fetched after it is shown, also across a fetch already running', async () => {
    const t = setup();
    t.setDeps('a');
    const settled: string[] = [];
    // Asked for while the first fetch runs: that fetch began before the change, so its answer
    // must not settle the reload; the remembered fetch's does.
    void t.core.reload().then(() => settled.push(`during:${t.core.state.data}`));
    t.pending[0].resolve('before the change');
    await flush();
    await flush();
    expect(settled).toEqual([]);
    t.pending[1].resolve('after the change');
    await flush();
    await flush();
    expect(settled).toEqual(['during:after the change']);
    // An answer equal to the shown one, a failed fetch and new dependencies settle it too.
    void t.core.reload().then(() => settled.push('same'));
    t.pending[2].resolve('after the change');
    void t.core.reload().then(() => settled.push('failed'));
    await flush();
    t.pending[3].reject('gone');
    await flush();
    const replaced = t.core.reload().then(() => settled.push(`replaced:${t.core.state.data}`));
    t.setDeps('b');
    t.pending[5].resolve('B');
    await replaced;
    expect(settled).toEqual(['during:after the change', 'same', 'failed', 'replaced:B']);
  });

  it('follows nothing while disabled, and stops following when stopped', () => {
    const t = setup();
    t.core.update(['a'], false);
    expect(t.pending).toHaveLength(0);
    expect(t.mail.size).toBe(0);
    t.core.update(['a'], true, 1000);
    expect(t.mail.size).toBe(1);
    vi.advanceTimersByTime(1000);
    t.core.stop();
    expect(t.mail.size).toBe(0);
    const before = t.pending.length;
    vi.advanceTimersByTime(5000);
    expect(t.pending.length).toBe(before);
  });
});

describe('hand-over slots', () => {
  it('deliver a request exactly once, to a mounted receiver or to the next one that starts', () => {
    const target = new EventTarget();
    const slot = new HandOver<string>('mail-search', target);
    const got: string[] = [];
    // Nobody mounted: the next receiver takes it when it starts, and a later one does not.
    slot.send('faktura');
    const off = slot.receive((q) => got.push(`first:${q}`));
    off();
    slot.receive((q) => got.push(`second:${q}`))();
    expect(got).toEqual(['first:faktura']);
    // A mounted receiver takes it from the event; one mounted afterwards gets nothing.
    const offMounted = slot.receive((q) => got.push(`mounted:${q}`));
    slot.send('umowa');
    offMounted();
    slot.receive((q) => got.push(`late:${q}`))();
    expect(got).toEqual(['first:faktura', 'mounted:umowa']);
  });
});

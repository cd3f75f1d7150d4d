// The view data loader: fetches through a function, keeps the data of the same dependencies while
// reloading, reloads quietly 250 ms after the last "mail-changed" (and on a poll), runs one fetch
// at a time with one remembered reload, and applies only the latest fetch's answer. A reload's
// promise settles once an answer fetched after the call is shown, so an action can keep its busy
// mark until the list it changed is current and the next key sees the changed rows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from './errorText';
import { diag, onEvent } from './index';
import { holdSubscription } from './subscribe';

export const kMailChangedDelayMs = 250;

export interface LoaderState<T> {
  data: T | undefined;
  error: string | null;
  loading: boolean;
}

export interface LoaderEnv {
  note: (kind: string) => void;
  subscribeMailChanged: (handler: () => void) => () => void;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

// The loader without React: the hook below drives it; tests drive it with fake timers.
export class LoaderCore<T> {
  state: LoaderState<T> = { data: undefined, error: null, loading: false };
  private depsKey: string | null = null;
  private seq = 0;
  private running = false;
  private again = false;
  private timer: unknown = null;
  private poller: unknown = null;
  private unsubscribe: (() => void) | null = null;
  private fetcher: () => Promise<T>;
  // Reloads asked for but not yet fetched, and those the running fetch answers.
  private queued: (() => void)[] = [];
  private inflight: (() => void)[] = [];

  constructor(
    fetcher: () => Promise<T>,
    private readonly onChange: (state: LoaderState<T>) => void,
    private readonly env: LoaderEnv,
  ) {
    this.fetcher = fetcher;
  }

  setFetcher(fetcher: () => Promise<T>): void {
    this.fetcher = fetcher;
  }

  // Called on every render with the current dependencies and switches.
  update(deps: unknown[], enabled: boolean, pollMs?: number): void {
    if (!enabled) {
      this.stop();
      this.depsKey = null;
      return;
    }
    if (!this.unsubscribe) this.unsubscribe = this.env.subscribeMailChanged(() => this.mailChanged());
    this.setPoll(pollMs);
    const key = JSON.stringify(deps);
    if (key === this.depsKey) return;
    // Other dependencies: their data is not this one's, so it goes at once.
    this.depsKey = key;
    this.set({ data: undefined, error: null, loading: true });
    this.run(true);
  }

  reload(): Promise<void> {
    if (this.depsKey === null) return Promise.resolve();
    const done = new Promise<void>((resolve) => this.queued.push(resolve));
    if (this.running) this.again = true;
    else this.run(false);
    return done;
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    if (this.timer !== null) this.env.clearTimeout(this.timer);
    this.timer = null;
    this.setPoll(undefined);
    this.seq++;
    this.running = false;
    this.again = false;
    this.depsKey = null;
    this.settle([...this.inflight, ...this.queued]);
    this.inflight = [];
    this.queued = [];
  }

  private pollMs: number | undefined;
  private setPoll(ms: number | undefined): void {
    if (ms === this.pollMs) return;
    if (this.poller !== null) this.env.clearInterval(this.poller);
    this.poller = ms ? this.env.setInterval(() => this.reload(), ms) : null;
    this.pollMs = ms;
  }

  private mailChanged(): void {
    if (this.timer !== null) this.env.clearTimeout(this.timer);
    this.timer = this.env.setTimeout(() => {
      this.timer = null;
      this.reload();
    }, kMailChangedDelayMs);
  }

  private run(visible: boolean): void {
    const mine = ++this.seq;
    this.running = true;
    this.again = false;
    // A fetch that replaces a running one answers that one's waiters too.
    this.inflight.push(...this.queued);
    this.queued = [];
    if (visible && !this.state.loading) this.set({ ...this.state, loading: true });
    this.env.note('reload');
    let promise: Promise<T>;
    try {
      promise = this.fetcher();
    } catch (e) {
      promise = Promise.reject(e);
    }
    promise.then(
      (data) => this.finish(mine, { data, error: null, loading: false }),
      (e) => this.finish(mine, { data: this.state.data, error: errorText(e), loading: false }),
    );
  }

  private finish(mine: number, next: LoaderState<T>): void {
    if (mine !== this.seq) return; // a later fetch (or other dependencies) took over
    this.running = false;
    const answered = this.inflight;
    this.inflight = [];
    // An answer equal to the one shown keeps its object: a poll that finds nothing new must not
    // re-render every view that reads it (the frame's counts are polled every few seconds).
    if (next.error === null && this.state.data !== undefined && sameJson(this.state.data, next.data)) {
      if (this.state.error === null && !this.state.loading) {
        this.settle(answered);
        if (this.again) this.run(false);
        return;
      }
      next = { ...next, data: this.state.data };
    }
    this.set(next);
    this.settle(answered);
    if (this.again) this.run(false);
  }

  private settle(waiters: (() => void)[]): void {
    for (const resolve of waiters) resolve();
  }

  private set(state: LoaderState<T>): void {
    this.state = state;
    this.onChange(state);
  }
}

function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

const browserEnv: LoaderEnv = {
  note: (kind) => diag.note(kind),
  subscribeMailChanged: (handler) => holdSubscription(() => onEvent.mailChanged(handler)),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (h) => window.clearInterval(h as number),
};

export interface LoaderOptions {
  enabled?: boolean;
  pollMs?: number;
}

export function useDataLoader<T>(
  fetcher: () => Promise<T>,
  deps: unknown[],
  options: LoaderOptions = {},
): LoaderState<T> & { reload: () => Promise<void> } {
  const [state, setState] = useState<LoaderState<T>>({ data: undefined, error: null, loading: options.enabled !== false });
  const core = useRef<LoaderCore<T> | null>(null);
  if (!core.current) core.current = new LoaderCore(fetcher, setState, browserEnv);
  core.current.setFetcher(fetcher);
  const key = JSON.stringify(deps);
  useEffect(() => {
    core.current!.update(deps, options.enabled !== false, options.pollMs);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, options.enabled, options.pollMs]);
  useEffect(() => () => core.current!.stop(), []);
  // Stable, so that a value built from it (the frame's context) keeps its identity.
  const reload = useCallback(() => core.current!.reload(), []);
  return { ...state, reload };
}

export const DataLoader = useDataLoader;

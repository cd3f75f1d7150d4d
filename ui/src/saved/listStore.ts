// A page-wide list kept in step with the core: loaded on first use, again 150 ms after the last
// "mail-changed" or "profile-changed" (or at once on an explicit refresh). Only the newest
// request's answer is taken; a failure keeps the list it had.
import { useSyncExternalStore } from 'react';

export interface ListStoreEnv {
  subscribeChanges: (handler: () => void) => () => void;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
}

export const kRefreshDelayMs = 150;

export class ListStore<T> {
  items: T[] = [];
  loaded = false;
  private seq = 0;
  private started = false;
  private timer: unknown = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly fetch: () => Promise<unknown>,
    private readonly env: ListStoreEnv,
  ) {}

  subscribe = (fn: () => void): (() => void) => {
    this.start();
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  snapshot = (): T[] => this.items;

  start(): void {
    if (this.started) return;
    this.started = true;
    this.env.subscribeChanges(() => this.later());
    void this.refresh();
  }

  later(): void {
    if (this.timer !== null) this.env.clearTimeout(this.timer);
    this.timer = this.env.setTimeout(() => {
      this.timer = null;
      void this.refresh();
    }, kRefreshDelayMs);
  }

  async refresh(): Promise<void> {
    const mine = ++this.seq;
    let answer: unknown;
    try {
      answer = await this.fetch();
    } catch {
      return;
    }
    if (mine !== this.seq || !Array.isArray(answer)) return;
    this.items = answer as T[];
    this.loaded = true;
    this.changed();
  }

  // Puts a record the core just returned into the list at once (replacing one with its id).
  put(record: T & { id: number }): void {
    const at = this.items.findIndex((x) => (x as { id?: number }).id === record.id);
    this.items = at < 0 ? [...this.items, record] : this.items.map((x, i) => (i === at ? record : x));
    this.changed();
  }

  // Shows an order at once; the next answer replaces it.
  reorderLocally(ids: number[]): void {
    const byId = new Map(this.items.map((x) => [(x as { id?: number }).id, x] as const));
    const moved = ids.map((id) => byId.get(id)).filter((x): x is T => x !== undefined);
    this.items = [...moved, ...this.items.filter((x) => !ids.includes((x as { id?: number }).id as number))];
    this.changed();
  }

  private changed(): void {
    for (const fn of [...this.listeners]) fn();
  }
}

export function useListStore<T>(store: ListStore<T>): T[] {
  return useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
}

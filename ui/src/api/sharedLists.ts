// Page-wide lists (mail categories, saved searches): loaded on first use, reloaded 150 ms after
// the last "mail-changed" or "profile-changed"; only the latest load replaces the list and a
// failed load keeps the old one. Subscribers hear of every replacement.
import { categories, onEvent, savedSearches } from './index';

export const kSharedListDelayMs = 150;

export class SharedList<T> {
  private items: T[] = [];
  private loaded = false;
  private started = false;
  private seq = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly subscribers = new Set<(items: T[]) => void>();

  constructor(
    private readonly load: () => Promise<T[]>,
    private readonly follow: (reload: () => void) => void,
  ) {}

  get current(): T[] {
    this.start();
    return this.items;
  }

  get isLoaded(): boolean {
    return this.loaded;
  }

  subscribe(fn: (items: T[]) => void): () => void {
    this.start();
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  // The page changed an item itself: the list shows it at once; the reload follows.
  replaceLocally(items: T[]): void {
    this.apply(items);
    this.schedule();
  }

  refresh(): void {
    const mine = ++this.seq;
    this.load().then(
      (items) => mine === this.seq && this.apply(Array.isArray(items) ? items : []),
      () => undefined,
    );
  }

  schedule(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.refresh();
    }, kSharedListDelayMs);
  }

  private start(): void {
    if (this.started) return;
    this.started = true;
    this.follow(() => this.schedule());
    this.refresh();
  }

  private apply(items: T[]): void {
    this.items = items;
    this.loaded = true;
    for (const fn of [...this.subscribers]) fn(items);
  }
}

const followChanges = (reload: () => void) => {
  onEvent.mailChanged(reload).catch(() => undefined);
  onEvent.profileChanged(reload).catch(() => undefined);
};

export const categoryList = new SharedList<unknown>(() => categories.list(), followChanges);
export const savedSearchList = new SharedList<unknown>(() => savedSearches.list(), followChanges);

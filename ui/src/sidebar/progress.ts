// FolderProgressStore: the folder loads running on this page's profile, the last final state of
// each folder, and the results of load-all requests by key ("f:<folder>" or "a:<account>").
// One store per page; it starts listening on first use. Listeners are told after every change.
import { translate } from '../i18n';

export interface ProgressItem {
  folderId: number;
  done: number;
  total: number | null;
  phase: string;
  state: string;
  queuePos: number;
  queueLen: number;
  accountId: number;
  auto: boolean;
}

export interface LoadResult {
  loaded?: number;
  moved?: number;
  movedTo?: Record<string, number>;
  flagged?: number;
  failedMoves?: number;
  headersOnly?: number;
  cancelled?: boolean;
  error?: string | null;
}

export interface RequestOutcome {
  result?: LoadResult;
  error?: string;
}

export interface ProgressSource {
  subscribe: (handler: (item: unknown) => void) => () => void;
  list: () => Promise<unknown>;
}

function asItem(v: unknown): ProgressItem | null {
  const o = v as Partial<ProgressItem> | null;
  if (!o || typeof o.folderId !== 'number') return null;
  return {
    folderId: o.folderId,
    done: Number(o.done) || 0,
    total: typeof o.total === 'number' ? o.total : null,
    phase: String(o.phase ?? ''),
    state: String(o.state ?? 'running'),
    queuePos: Number(o.queuePos) || 0,
    queueLen: Number(o.queueLen) || 0,
    accountId: Number(o.accountId) || 0,
    auto: o.auto === true,
  };
}

export class FolderProgressStore {
  running = new Map<number, ProgressItem>();
  finals = new Map<number, string>();
  results = new Map<string, RequestOutcome>();
  requests = new Set<string>();
  private started = false;
  private listeners = new Set<() => void>();

  constructor(private readonly source: ProgressSource) {}

  subscribe(fn: () => void): () => void {
    this.start();
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    this.source.subscribe((p) => this.apply(p));
    this.source.list().then(
      (list) => {
        if (!Array.isArray(list)) return;
        let changed = false;
        for (const raw of list) {
          const item = asItem(raw);
          // An event that came first is newer than the list.
          if (item && item.state === 'running' && !this.running.has(item.folderId)) {
            this.running.set(item.folderId, item);
            changed = true;
          }
        }
        if (changed) this.changed();
      },
      () => undefined,
    );
  }

  apply(raw: unknown): void {
    const item = asItem(raw);
    if (!item) return;
    if (item.state === 'running') {
      this.running.set(item.folderId, item);
      this.finals.delete(item.folderId);
    } else {
      this.running.delete(item.folderId);
      this.finals.set(item.folderId, item.state);
    }
    this.changed();
  }

  // Runs one load-all request per key at a time; its result or error is kept by key.
  async request(key: string, run: () => Promise<unknown>): Promise<void> {
    if (this.requests.has(key)) return;
    this.requests.add(key);
    this.results.delete(key);
    this.changed();
    try {
      this.results.set(key, { result: (await run()) as LoadResult });
    } catch (e) {
      this.results.set(key, { error: typeof e === 'string' ? e : String((e as Error)?.message ?? e) });
    } finally {
      this.requests.delete(key);
      this.changed();
    }
  }

  private changed(): void {
    for (const fn of [...this.listeners]) fn();
  }
}

export function progressText(p: ProgressItem): string {
  let text: string;
  if (p.total === null) text = translate(p.phase === 'connect' ? 'sidebar.progressConnecting' : 'sidebar.progressLoading');
  else {
    const key = p.phase === 'headers' ? 'sidebar.progressHeaders' : p.phase === 'body' ? 'sidebar.progressBody' : 'sidebar.progressLoaded';
    text = translate(key, { done: p.done, total: p.total });
  }
  if (p.auto) text = translate('sidebar.progressAuto') + text;
  if (p.queueLen > 1) text += translate('sidebar.progressQueue', { pos: p.queuePos, len: p.queueLen });
  return text;
}

// Share of the bar, 0..100, or null when the total is unknown (the bar slides).
export function progressShare(p: ProgressItem): number | null {
  if (p.total === null || p.total <= 0) return null;
  return Math.min(100, (p.done / p.total) * 100);
}

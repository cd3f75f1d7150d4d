// The toast stack without React: at most three toasts, each with a timer; a `commit` toast
// performs its action when it is finalised (timer, "×", overflow, the page hiding), an `undo`
// toast reverts an action that already happened. The host component draws `stack.items`.
import { errorText } from '../api/errorText';
import { translate } from '../i18n';

export type ActionResult = string | null | undefined | void;

export interface ToastInput {
  text: string;
  icon?: string;
  bad?: boolean;
  undo?: () => Promise<ActionResult> | ActionResult;
  commit?: () => Promise<ActionResult> | ActionResult;
  onUndone?: () => void;
}

export interface Toast extends ToastInput {
  id: number;
  busy: boolean;
}

export const kToastMs = 6000;
export const kErrorToastMs = 9000;
export const kMaxToasts = 3;

interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class ToastStack {
  items: Toast[] = [];
  private nextId = 1;
  private timers = new Map<number, unknown>();
  private running = new Set<Promise<unknown>>();
  private readonly listeners = new Set<(items: Toast[]) => void>();

  constructor(private readonly timersImpl: Timers = realTimers) {}

  subscribe(fn: (items: Toast[]) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  show(input: ToastInput): number {
    const toast: Toast = { ...input, id: this.nextId++, busy: false };
    this.items = [...this.items, toast];
    this.timers.set(toast.id, this.timersImpl.set(() => this.finalise(toast.id), toast.bad ? kErrorToastMs : kToastMs));
    while (this.items.length > kMaxToasts) this.finalise(this.items[0].id);
    this.changed();
    return toast.id;
  }

  // Timer expiry, "×" or overflow: removes the toast and runs a pending commit.
  finalise(id: number): void {
    const toast = this.take(id);
    if (!toast || !toast.commit || toast.busy) return;
    this.track(this.runAction(toast.commit, toast.text, 'shell.toastFailed'));
  }

  // Undo: a commit toast is dropped and never runs; an undo toast runs its undo.
  undo(id: number): Promise<void> {
    const toast = this.items.find((t) => t.id === id);
    if (!toast || toast.busy || toast.bad) return Promise.resolve();
    if (toast.commit) {
      this.take(id);
      toast.onUndone?.();
      return Promise.resolve();
    }
    if (!toast.undo) return Promise.resolve();
    this.stopTimer(id);
    this.items = this.items.map((t) => (t.id === id ? { ...t, busy: true } : t));
    this.changed();
    const undo = toast.undo;
    const job = (async () => {
      let result: ActionResult;
      try {
        result = await undo();
      } catch (e) {
        this.take(id);
        this.show({ text: translate('shell.undoFailed', { error: errorText(e) }), bad: true });
        return;
      }
      this.take(id);
      toast.onUndone?.();
      if (typeof result === 'string' && result) this.show({ text: result, bad: true });
    })();
    this.track(job);
    return job;
  }

  // The newest toast that Ctrl+Z and the menu's Undo act on.
  newestUndoable(): Toast | undefined {
    for (let i = this.items.length - 1; i >= 0; i--) {
      const t = this.items[i];
      if (!t.bad && !t.busy && (t.undo || t.commit)) return t;
    }
    return undefined;
  }

  undoNewest(): boolean {
    const t = this.newestUndoable();
    if (!t) return false;
    void this.undo(t.id);
    return true;
  }

  // Runs every pending commit now (the page hides, or this page changes the core's profile) and
  // resolves once they have finished.
  async flushCommits(): Promise<void> {
    for (const t of [...this.items]) if (t.commit && !t.busy) this.finalise(t.id);
    await Promise.allSettled([...this.running]);
  }

  // The core's profile changed under this page: commits meant for the old profile are dropped.
  dropCommits(): void {
    for (const t of [...this.items]) if (t.commit) this.take(t.id);
  }

  private async runAction(action: () => Promise<ActionResult> | ActionResult, text: string, failKey: string): Promise<void> {
    try {
      const result = await action();
      if (typeof result === 'string' && result) this.show({ text: result, bad: true });
    } catch (e) {
      this.show({ text: translate(failKey, { action: text, error: errorText(e) }), bad: true });
    }
  }

  private track(p: Promise<unknown>): void {
    this.running.add(p);
    void p.finally(() => this.running.delete(p));
  }

  private stopTimer(id: number): void {
    const h = this.timers.get(id);
    if (h !== undefined) this.timersImpl.clear(h);
    this.timers.delete(id);
  }

  private take(id: number): Toast | undefined {
    const toast = this.items.find((t) => t.id === id);
    if (!toast) return undefined;
    this.stopTimer(id);
    this.items = this.items.filter((t) => t.id !== id);
    this.changed();
    return toast;
  }

  private changed(): void {
    for (const fn of [...this.listeners]) fn(this.items);
  }
}

// The page's stack. With no host mounted, `show` runs a toast's commit at once.
export const toastStack = new ToastStack();
let hostMounted = false;

export function setToastHostMounted(mounted: boolean): void {
  hostMounted = mounted;
}

export function showToast(input: ToastInput): void {
  if (!hostMounted) {
    if (input.commit) void Promise.resolve().then(input.commit).catch(() => undefined);
    return;
  }
  toastStack.show(input);
}

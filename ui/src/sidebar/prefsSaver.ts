// When the sidebar preferences are written: not before the stored record has been read (or its
// reading failed), so a slow answer never overwrites the user's record with the defaults; then
// once per 250 ms of quiet, with the newest record. Save failures are dropped.

export const kSaveDelayMs = 250;

interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (h: unknown) => void;
}

export class PrefsSaver<T> {
  private ready = false;
  private timer: unknown = null;
  private latest: T | null = null;

  constructor(
    private readonly save: (record: T) => Promise<unknown>,
    private readonly timers: Timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
  ) {}

  // The stored record has been read, or could not be.
  readDone(): void {
    this.ready = true;
  }

  changed(record: T): void {
    this.latest = record;
    if (!this.ready) return;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = null;
      if (this.latest !== null) this.save(this.latest).catch(() => undefined);
    }, kSaveDelayMs);
  }
}

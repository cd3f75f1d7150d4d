import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SharedList, kSharedListDelayMs } from './sharedLists';

describe('shared lists', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('load on first use, reload after the last change, apply only the latest load and keep the list on failure', async () => {
    const answers: { resolve: (v: string[]) => void; reject: (e: unknown) => void }[] = [];
    let changed: () => void = () => undefined;
    const list = new SharedList<string>(
      () => new Promise<string[]>((resolve, reject) => answers.push({ resolve, reject })),
      (reload) => (changed = reload),
    );
    const seen: string[][] = [];
    list.subscribe((items) => seen.push(items));
    expect(answers).toHaveLength(1);
    answers[0].resolve(['Faktury']);
    await vi.advanceTimersByTimeAsync(0);
    expect(list.current).toEqual(['Faktury']);
    // A burst of changes: one reload 150 ms after the last.
    changed();
    await vi.advanceTimersByTimeAsync(100);
    changed();
    await vi.advanceTimersByTimeAsync(kSharedListDelayMs - 1);
    expect(answers).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(answers).toHaveLength(2);
    list.refresh();
    answers[2].resolve(['Faktury', 'Umowy']);
    answers[1].resolve(['stale']);
    await vi.advanceTimersByTimeAsync(0);
    expect(list.current).toEqual(['Faktury', 'Umowy']);
    list.refresh();
    answers[3].reject('profile is locked');
    await vi.advanceTimersByTimeAsync(0);
    expect(list.current).toEqual(['Faktury', 'Umowy']);
    expect(seen).toEqual([['Faktury'], ['Faktury', 'Umowy']]);
  });
});

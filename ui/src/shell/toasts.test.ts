import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastStack, kToastMs } from './toasts';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keep three: a fourth "Not a ticket" commits the oldest at once', async () => {
    const stack = new ToastStack();
    const committed: number[] = [];
    for (let i = 1; i <= 4; i++) stack.show({ text: `#${i}`, commit: () => void committed.push(i) });
    await vi.advanceTimersByTimeAsync(0);
    expect(committed).toEqual([1]);
    expect(stack.items.map((t) => t.text)).toEqual(['#2', '#3', '#4']);
    await vi.advanceTimersByTimeAsync(kToastMs);
    expect(committed).toEqual([1, 2, 3, 4]);
    expect(stack.items).toEqual([]);
  });

  it('never commit a commit toast that was undone, even when its time comes', async () => {
    const stack = new ToastStack();
    const commit = vi.fn();
    const onUndone = vi.fn();
    const id = stack.show({ text: 'Not a ticket', commit, onUndone });
    await stack.undo(id);
    await vi.advanceTimersByTimeAsync(kToastMs * 2);
    await stack.flushCommits();
    expect(commit).not.toHaveBeenCalled();
    expect(onUndone).toHaveBeenCalledOnce();
  });

  it('run an undo toast’s undo, and turn its failure into an error toast', async () => {
    const stack = new ToastStack();
    stack.show({ text: 'Closed', undo: () => Promise.reject('profile is locked') });
    expect(stack.undoNewest()).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(stack.items).toHaveLength(1);
    expect(stack.items[0]).toMatchObject({ bad: true, text: expect.stringMatching(/: profile is locked$/) });
    // Error toasts are never what Ctrl+Z undoes.
    expect(stack.undoNewest()).toBe(false);
  });

  it('report a commit’s returned error and run pending commits before a profile change', async () => {
    vi.useRealTimers();
    const stack = new ToastStack();
    const order: string[] = [];
    stack.show({
      text: 'Not a ticket',
      commit: async () => {
        await settle();
        order.push('dismissed');
        return 'Not a ticket: 1 of 2 failed (gone).';
      },
    });
    await stack.flushCommits();
    order.push('switch');
    expect(order).toEqual(['dismissed', 'switch']);
    expect(stack.items.map((t) => t.text)).toEqual(['Not a ticket: 1 of 2 failed (gone).']);
  });

  it('drop pending commits when the core changed its profile under the page', async () => {
    const stack = new ToastStack();
    const commit = vi.fn();
    stack.show({ text: 'Merged #2 into #1', commit });
    stack.dropCommits();
    await stack.flushCommits();
    await vi.advanceTimersByTimeAsync(kToastMs);
    expect(commit).not.toHaveBeenCalled();
  });
});
